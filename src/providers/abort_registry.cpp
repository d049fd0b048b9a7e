/*
 * Keeps a table of cancellable runs and a count of unfinished ones. A caller registers a run,
 * keeps the returned copy and hands it back to release when the work ends; firing only signals, so
 * the count stays up until that release. Signals are fired and the idle hook is started after the
 * registry lock is dropped, so neither runs under it.
 */
#include "providers/abort_registry.h"

#include <thread>

namespace quillmere::providers {

void AbortSignal::fire() {
  {
    std::lock_guard lock(m_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool AbortSignal::fired() const {
  std::lock_guard lock(m_);
  return fired_;
}

// Taking and dropping the lock first matters: a waiter that has just found done() false holds it
// until it sleeps, so the wake-up cannot fall in between and be lost.
void AbortSignal::notify() {
  { std::lock_guard lock(m_); }
  cv_.notify_all();
}

AbortRegistry::Run AbortRegistry::register_run(std::string id) {
  Run run;
  std::shared_ptr<AbortSignal> replaced;
  {
    std::lock_guard lock(m_);
    ++active_;
    run = Run{id, next_generation_++, std::make_shared<AbortSignal>()};
    auto it = runs_.find(id);
    if (it != runs_.end()) {
      replaced = it->second.signal;
      it->second = run;
    } else {
      runs_.emplace(std::move(id), run);
    }
  }
  if (replaced) replaced->fire();
  return run;
}

void AbortRegistry::fire(std::string_view id) {
  std::shared_ptr<AbortSignal> signal;
  {
    std::lock_guard lock(m_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    signal = it->second.signal;
    runs_.erase(it);
  }
  signal->fire();
}

void AbortRegistry::release(const Run& run) {
  std::function<void()> hook;
  {
    std::lock_guard lock(m_);
    const std::size_t before = active_;
    if (active_ > 0) --active_;
    auto it = runs_.find(run.id);
    // If "a" is registered as generation 1 and again as 2, releasing run 1 leaves entry 2 in
    // place.
    if (it != runs_.end() && it->second.generation == run.generation) runs_.erase(it);
    if (before <= 1) hook = idle_hook_;
  }
  if (hook) std::thread(std::move(hook)).detach();
}

std::size_t AbortRegistry::active_runs() const {
  std::lock_guard lock(m_);
  return active_;
}

void AbortRegistry::set_idle_hook(std::function<void()> hook) {
  std::lock_guard lock(m_);
  idle_hook_ = std::move(hook);
}

}  // namespace quillmere::providers
