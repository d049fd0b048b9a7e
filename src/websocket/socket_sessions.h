// The bookkeeping of socket sessions that a caller names by id: one thread per session owns the
// connection and takes commands from a bounded queue; a registry maps ids to sessions and keeps
// every started thread until it is joined (by a later call or by the program's exit, so no thread
// is left detached).
//
// A session type holds a CommandQueue as `queue`, its `thread`, and a `finished` flag that only
// the registry touches (under its lock); QueuedSession is that type for a queue of a fixed size:
//
//   using MySession = websocket::QueuedSession<MyCommand, 32>;
//
// Removing a registry entry (take, close, or insert over it) drops the entry's senders: the
// session's thread sees, once the queue is empty, that no one can send any more, and ends.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::websocket {

enum class Push { kQueued, kFull, kGone };

template <class Command>
class CommandQueue {
 public:
  explicit CommandQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues one command; with `wait`, waits for room while the session runs.
  Push push(Command command, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) changed_.wait(lock, [&] { return task_gone_ || queue_.size() < capacity_; });
    if (task_gone_) return Push::kGone;
    if (queue_.size() >= capacity_) return Push::kFull;
    queue_.push_back(std::move(command));
    changed_.notify_all();
    return Push::kQueued;
  }
  // The next command, or none. `closed` turns true when none waits and every sender is gone.
  std::optional<Command> pop(bool& closed) {
    std::lock_guard lock(mutex_);
    closed = queue_.empty() && senders_gone_;
    if (queue_.empty()) return std::nullopt;
    Command c = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return c;
  }
  void drop_senders() {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
    changed_.notify_all();
  }
  // The session's thread ends: what is queued is dropped, every later push answers kGone.
  void end() {
    std::lock_guard lock(mutex_);
    task_gone_ = true;
    queue_.clear();
    changed_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Command> queue_;
  bool task_gone_ = false;
  bool senders_gone_ = false;
};

template <class Command, std::size_t Capacity>
struct QueuedSession {
  CommandQueue<Command> queue{Capacity};
  std::thread thread;
  bool finished = false;  // under the registry's lock
};

template <class Session>
class SessionRegistry {
 public:
  bool contains(const std::string& id) {
    std::lock_guard lock(mutex_);
    return sessions_.contains(id);
  }
  // Registers the session under `id`; an entry already there loses its senders.
  void insert(const std::string& id, std::shared_ptr<Session> s) {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) it->second->queue.drop_senders();
    sessions_.insert_or_assign(id, std::move(s));
  }
  // Keeps the session among the threads to join, once its thread is set.
  void started(std::shared_ptr<Session> s) {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(s));
  }
  std::shared_ptr<Session> get(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }
  // Removes the entry and gives its session (its senders not yet dropped).
  std::shared_ptr<Session> take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto s = std::move(it->second);
    sessions_.erase(it);
    return s;
  }
  // The caller's end of a session: removes the entry, queues `close` behind what is queued (with
  // `wait`, waiting for room; without, a full queue leaves it out) and drops the senders, so the
  // thread ends once the queue is empty either way. False when no session has the id.
  template <class Command>
  bool close(const std::string& id, Command close, bool wait) {
    auto s = take(id);
    if (!s) return false;
    (void)s->queue.push(std::move(close), wait);
    s->queue.drop_senders();
    return true;
  }
  // Called by the ending thread: removes the entry only while it is still this session's (a
  // session opened again under the same id keeps its own).
  void finished(const std::string& id, const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it != sessions_.end() && it->second == s) sessions_.erase(it);
    s->finished = true;
  }
  // Joins the threads that have ended.
  void reap() {
    std::vector<std::shared_ptr<Session>> done;
    {
      std::lock_guard lock(mutex_);
      auto rest = std::ranges::partition(threads_, [](const auto& s) { return !s->finished; });
      done.assign(rest.begin(), rest.end());
      threads_.erase(rest.begin(), rest.end());
    }
    for (auto& s : done) join(*s);
  }
  // Every session loses its senders; every thread is joined.
  void stop_all() {
    std::vector<std::shared_ptr<Session>> all;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, s] : sessions_) s->queue.drop_senders();
      sessions_.clear();
      all.swap(threads_);
    }
    for (auto& s : all) join(*s);
  }
  std::size_t running() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(threads_, [](const auto& s) { return !s->finished; }));
  }

 private:
  static void join(Session& s) {
    if (s.thread.joinable() && s.thread.get_id() != std::this_thread::get_id()) s.thread.join();
  }
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::vector<std::shared_ptr<Session>> threads_;
};

}  // namespace quillmere::websocket
