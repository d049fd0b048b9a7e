/*
 * Keeps one process-wide probe behind a mutex; installing replaces it, and each test calls a copy
 * of it.
 */
#include "providers/key_probe.h"

#include <mutex>

#include <fmt/format.h>

namespace quillmere::providers {

namespace {

struct ProbeSlot {
  std::mutex mutex;
  KeyProbe probe;
};

ProbeSlot& slot() {
  // Allocated once and never destroyed, so the slot stays usable while other statics are torn down
  // at exit.
  static ProbeSlot* s = new ProbeSlot();
  return *s;
}

}  // namespace

void set_key_probe(KeyProbe probe) {
  std::lock_guard lock(slot().mutex);
  slot().probe = std::move(probe);
}

Result<bool> probe_provider_key(const layout::DataDir& data, std::string_view provider_id) {
  KeyProbe probe;
  {
    // The lock covers only the copy, so a slow probe does not hold up set_key_probe.
    std::lock_guard lock(slot().mutex);
    probe = slot().probe;
  }
  if (!probe) return fail(fmt::format("The key test of provider '{}' failed: no key test is installed", provider_id));
  return probe(data, provider_id);
}

}  // namespace quillmere::providers
