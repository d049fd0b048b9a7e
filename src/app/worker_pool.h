// A fixed pool of worker threads that runs posted tasks in FIFO order. The application has two:
// the async runtime, which runs the asynchronous commands, and the blocking pool, which takes
// work that must not hold the main thread (window clean-up, blocking service calls).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::app {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  // Starts `threads` workers (at least one) named `<name>-<n>` for debuggers and `top -H`.
  WorkerPool(std::string name, std::size_t threads);
  // Stops taking tasks, runs the tasks already queued, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; false (and the task is destroyed unrun) once the pool is stopping.
  // A task that throws is contained: the exception is logged and the worker goes on.
  bool post(Task task);

  std::size_t size() const { return workers_.size(); }

 private:
  void work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The number of workers of the async runtime: one per hardware thread, never fewer than four,
// so that a few long commands cannot starve the others on a small machine.
std::size_t default_runtime_threads();

}  // namespace quillmere::app
