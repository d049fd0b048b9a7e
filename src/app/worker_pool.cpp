/*
 * Workers share one queue and one stop flag, both guarded by mutex_. post appends a task and wakes
 * one thread; work takes the front task and runs it with the mutex released, so a task may itself
 * call post. The destructor only sets the flag, wakes every worker and joins; the draining is done
 * by the work loops.
 */
#include "app/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include <spdlog/spdlog.h>

namespace quillmere::app {

WorkerPool::WorkerPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this] { work(); });
    // Linux limits thread names to 15 bytes plus the terminator.
    std::string label = (name_ + "-" + std::to_string(i)).substr(0, 15);
    pthread_setname_np(workers_.back().native_handle(), label.c_str());
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

bool WorkerPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Testing the queue rather than stopping_ is what lets tasks queued before the stop still
      // run.
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("{}: a task failed: {}", name_, e.what());
    } catch (...) {
      spdlog::error("{}: a task failed with an unknown exception", name_);
    }
  }
}

std::size_t default_runtime_threads() {
  // hardware_concurrency may return 0 when the count is unknown; the result is then 4.
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace quillmere::app
