/*
 * Holds one process-wide fault plan behind a mutex and decides at each write step whether that
 * step should fail. ScopedFault arms and clears the plan; check_fault matches steps against it,
 * and a simulated crash stays in force for both checks until the scope ends.
 */
#include "fsio/fault.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace quillmere::fsio {

namespace {

struct FaultState {
  std::mutex mutex;
  std::optional<FaultPlan> plan;
  // Counts matching steps only: with skip = 2, two pass and the third fires.
  int remaining_skip = 0;
  bool fired = false;
  bool crashed = false;
};

FaultState& state() {
  static FaultState s;
  return s;
}

const char* point_name(FaultPoint point) {
  switch (point) {
    case FaultPoint::kShortWrite: return "short write";
    case FaultPoint::kFsync: return "fsync failure";
    case FaultPoint::kBeforeRename: return "crash before rename";
    case FaultPoint::kAfterRename: return "crash after rename";
    case FaultPoint::kRemove: return "removal failure";
  }
  return "fault";
}

}  // namespace

ScopedFault::ScopedFault(FaultPlan plan) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.remaining_skip = plan.skip;
  s.plan = std::move(plan);
  s.fired = false;
  s.crashed = false;
}

ScopedFault::~ScopedFault() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.plan.reset();
  s.fired = false;
  s.crashed = false;
}

bool ScopedFault::fired() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.fired;
}

namespace detail {

Status check_alive() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.crashed) return fail("injected fault: process crashed earlier");
  return {};
}

Status check_fault(FaultPoint point, const std::filesystem::path& path) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (s.crashed) return fail("injected fault: process crashed earlier");
  // A plan that has fired lets later steps pass unless it is lasting.
  if (!s.plan || (s.fired && !s.plan->lasting) || s.plan->point != point) return {};
  if (!s.plan->path_contains.empty() && path.string().find(s.plan->path_contains) == std::string::npos) {
    return {};
  }
  if (s.remaining_skip > 0) {
    --s.remaining_skip;
    return {};
  }
  s.fired = true;
  if (s.plan->stall) {
    // Outside the plan's lock, so other steps of other threads go on meanwhile.
    std::function<void()> stall = s.plan->stall;
    // The copy is needed because, once unlocked, the plan may be cleared by the end of its scope
    // while the function still runs.
    lock.unlock();
    stall();
    return {};
  }
  // Set after the stall branch has returned, so a stalling plan never simulates a crash.
  if (s.plan->crash) s.crashed = true;
  return fail(fmt::format("injected fault: {}", point_name(point)));
}

}  // namespace detail

}  // namespace quillmere::fsio
