#include "app/sequence.h"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace quillmere::app {

Sequence::Sequence(std::string name) : name_(name), threads_(std::move(name)) {}

Status Sequence::post(const std::string& key, SequenceTask task) {
  std::unique_lock lock(mutex_);
  if (stopped_) return std::unexpected(fmt::format("{}: the program is stopping, so no more work is taken", name_));
  auto [queue, fresh] = queues_.try_emplace(key);
  queue->second.push_back(std::move(task));
  ++pending_;
  if (!fresh) return {};  // the key's thread is running and takes it in turn
  lock.unlock();
  // A stop that came in between refuses the thread: the task was accepted, so it runs here.
  if (!threads_.spawn([this, key](std::stop_token) { drain(key); })) drain(key);
  return {};
}

void Sequence::drain(const std::string& key) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto queue = queues_.find(key);
    if (queue->second.empty()) {
      queues_.erase(queue);
      return;
    }
    SequenceTask task = std::move(queue->second.front());
    queue->second.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("{}: a task failed: {}", name_, e.what());
    } catch (...) {
      spdlog::error("{}: a task failed with an unknown exception", name_);
    }
    task = nullptr;  // what it holds goes before the sequence counts it done
    lock.lock();
    if (--pending_ == 0) idle_.notify_all();
  }
}

void Sequence::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // The key threads do not watch their token: each runs its queue to the end and returns.
  threads_.stop();
}

bool Sequence::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return pending_ == 0; });
}

std::size_t Sequence::busy_keys() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

}  // namespace quillmere::app
