#include "app/lanes.h"

#include <pthread.h>

#include <exception>
#include <optional>

#include <spdlog/spdlog.h>

namespace quillmere::app {

namespace {

// A body that throws ends its thread, not the program.
void run_contained(const std::string& name, LaneBody& body, std::stop_token token) {
  try {
    body(std::move(token));
  } catch (const std::exception& e) {
    spdlog::error("{}: the thread's work failed: {}", name, e.what());
  } catch (...) {
    spdlog::error("{}: the thread's work failed with an unknown exception", name);
  }
}

}  // namespace

void name_thread(std::thread::native_handle_type handle, const std::string& name) {
  pthread_setname_np(handle, name.substr(0, 15).c_str());
}

bool ModuleThread::start(LaneBody body) {
  if (thread_.joinable()) return false;
  thread_ = std::jthread([name = name_, body = std::move(body)](std::stop_token token) mutable {
    run_contained(name, body, std::move(token));
  });
  name_thread(thread_.native_handle(), name_);
  return true;
}

void ModuleThread::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  thread_ = std::jthread();
}

bool ThreadGroup::spawn(LaneBody body, std::stop_token item) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  reap_locked();
  Member& member = members_.emplace_back();
  member.thread = std::thread([this, &member, source = member.stop, name = name_, body = std::move(body),
                               item = std::move(item)]() mutable {
    {
      // The item's own stop reaches the body through the thread's token.
      std::stop_callback relay(item, [source]() mutable { source.request_stop(); });
      run_contained(name, body, source.get_token());
    }
    std::lock_guard done_lock(mutex_);
    member.done = true;
  });
  name_thread(member.thread.native_handle(), name_);
  return true;
}

void ThreadGroup::reap_locked() {
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->done) {
      it->thread.join();
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadGroup::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& m : members_) m.stop.request_stop();
  }
  // Joined outside the lock: a finishing thread takes it to mark itself done. The list is not
  // changed meanwhile (spawn refuses, and reaping happens only in spawn).
  for (auto& m : members_) {
    if (m.thread.joinable()) m.thread.join();
  }
  std::lock_guard lock(mutex_);
  members_.clear();
}

std::size_t ThreadGroup::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& m : members_) n += m.done ? 0 : 1;
  return n;
}

}  // namespace quillmere::app
