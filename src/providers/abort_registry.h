// The process-wide registry of cancellable chat runs: a map from run id to the run's one-shot
// abort signal, and the count of runs whose worker is still going.
//
// register_run replaces (and fires) an earlier entry under the same id. fire removes the entry
// and fires its signal. release is called when a run's worker ends, cancelled or not: it lowers
// the count (never below zero) and removes the entry only when it still belongs to that run, and
// when the count falls to zero it runs the idle hook. So the count returns to zero once no
// worker is running, also after cancelled turns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillmere::providers {

// A one-shot signal: fired once, waited on by the run's wrapper.
class AbortSignal {
 public:
  void fire();
  bool fired() const;
  // Waits until fired or `done()` is true; `done` is re-checked when notify() is called.
  template <class Pred>
  bool wait_until_fired_or(Pred done) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return fired_ || done(); });
    return fired_;
  }
  void notify();

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class AbortRegistry {
 public:
  struct Run {
    std::string id;
    std::uint64_t generation = 0;
    std::shared_ptr<AbortSignal> signal;
  };

  Run register_run(std::string id);
  void fire(std::string_view id);
  void release(const Run& run);

  std::size_t active_runs() const;
  bool no_chat_run_active() const { return active_runs() == 0; }

  // Run (on a thread of its own) whenever the count falls to zero.
  void set_idle_hook(std::function<void()> hook);

 private:
  mutable std::mutex m_;
  std::map<std::string, Run, std::less<>> runs_;
  std::uint64_t next_generation_ = 1;
  std::size_t active_ = 0;
  std::function<void()> idle_hook_;
};

}  // namespace quillmere::providers
