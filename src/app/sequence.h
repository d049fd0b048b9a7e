// Work that must happen one after another for the same thing (the manifest updates of one chat
// session) and may happen side by side for different things. Tasks posted under one key run in
// the order they were posted, never two at once; tasks of different keys run in parallel. A key
// with work in hand has one thread of the sequence's ThreadGroup, which runs the key's tasks and
// ends when none is left, so idle keys cost nothing.
//
// Stopping (the owning module's exit step) refuses new tasks in words and waits for the tasks
// already posted: what has been accepted is done before the program ends. A task that throws is
// logged; the key's later tasks still run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app/lanes.h"
#include "base/result.h"

namespace quillmere::app {

using SequenceTask = std::move_only_function<void()>;

class Sequence {
 public:
  explicit Sequence(std::string name);
  ~Sequence() { stop(); }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // Queues `task` after the key's earlier tasks. Once the sequence has stopped the task is
  // dropped unrun and the error says so.
  Status post(const std::string& key, SequenceTask task);

  // Refuses new tasks, runs what was posted, joins the threads. Twice is nothing. Never called
  // from one of the sequence's own tasks (it would wait for itself).
  void stop();

  // Waits until every task posted so far has run; false when `limit` passed first.
  bool wait_idle(std::chrono::milliseconds limit);
  // Keys with tasks waiting or running; 0 once all have run.
  std::size_t busy_keys() const;

 private:
  void drain(const std::string& key);

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, std::deque<SequenceTask>> queues_;  // a key is here while it has work
  std::size_t pending_ = 0;                                  // tasks posted and not yet finished
  bool stopped_ = false;
  ThreadGroup threads_;
};

}  // namespace quillmere::app
