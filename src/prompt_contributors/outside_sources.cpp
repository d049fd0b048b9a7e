/*
 * Keeps three process-wide sets of callbacks behind locks, so that one subsystem can install its
 * functions while prompt code fetches them by value. A set is replaced as a whole: a setter call
 * drops the callbacks installed before it.
 */
#include "prompt_contributors/outside_sources.h"

#include <mutex>
#include <set>

#include "utils/locked_value.h"
#include "utils/log.h"

namespace quillmere::prompt_contributors {

namespace {

// The slot is allocated on first use and deliberately not destroyed, so it stays valid for code
// that runs during static destruction.
utils::LockedValue<IdentitySources>& identity_slot() {
  static auto* slot = new utils::LockedValue<IdentitySources>();
  return *slot;
}
utils::LockedValue<LaterSources>& later_slot() {
  static auto* slot = new utils::LockedValue<LaterSources>();
  return *slot;
}
utils::LockedValue<MemorySources>& memory_slot() {
  static auto* slot = new utils::LockedValue<MemorySources>();
  return *slot;
}

}  // namespace

void set_identity_sources(IdentitySources sources) { identity_slot().set(std::move(sources)); }
IdentitySources identity_sources() { return identity_slot().get(); }
void set_later_sources(LaterSources sources) { later_slot().set(std::move(sources)); }
LaterSources later_sources() { return later_slot().get(); }
void set_memory_sources(MemorySources sources) { memory_slot().set(std::move(sources)); }
MemorySources memory_sources() { return memory_slot().get(); }

void note_source_absent(std::string_view section_name) {
  static std::mutex mutex;
  static auto* noted = new std::set<std::string, std::less<>>();
  {
    std::lock_guard lock(mutex);
    // A second call with the same name fails to insert and returns here; the log call below runs
    // after the lock is released.
    if (!noted->emplace(section_name).second) return;
  }
  utils::log_info("quillmere_engine::ivra_chat", "[qm-trace][637] prompt section {} left out: its source is not in this build",
                  section_name);
}

}  // namespace quillmere::prompt_contributors
