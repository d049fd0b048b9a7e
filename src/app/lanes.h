// Execution lanes: where work runs that waits. The async runtime's workers answer short calls; a
// call that would wait (a stream, a child process, a dialog, a watcher) must not hold one, or a
// few such calls starve every other command. Waiting work runs instead
//   - as a continuation: the command takes a Reply (reply.h) and answers when its work ends;
//   - on a thread its module owns (ModuleThread for one long-lived loop, such as a watcher;
//     ThreadGroup for one thread per running item, such as a child process's or a PTY's reader),
//     started by the module's boot step or by a command, and stopped and joined by its exit step;
//   - network streams: on the HTTP client's I/O thread, which multiplexes every transfer (the
//     client is not part of this build; its transfers will answer their calls through a Reply and
//     watch the call's stop signal, as the threads here do).
// Every such thread gets a stop token and returns soon after it fires.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace quillmere::app {

using LaneBody = std::move_only_function<void(std::stop_token)>;

// One named thread a module owns. Not thread-safe: its module's boot and exit steps start and
// stop it.
class ModuleThread {
 public:
  explicit ModuleThread(std::string name) : name_(std::move(name)) {}
  ~ModuleThread() { stop(); }
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;

  // Starts `body`; false (and nothing starts) while it runs already.
  bool start(LaneBody body);
  // Fires the stop token and waits for the body to return. Nothing when it does not run. Never
  // called from the thread itself.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::string name_;
  std::jthread thread_;
};

// Threads a module starts for items that wait, one per item (each child process's reader). Each
// thread's token fires when the group stops, and when the item's own token (the call's stop
// signal) fires. Finished threads are joined as new ones start. Thread-safe.
class ThreadGroup {
 public:
  explicit ThreadGroup(std::string name) : name_(std::move(name)) {}
  ~ThreadGroup() { stop(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts a thread for one item; false once the group has stopped (the body does not run).
  bool spawn(LaneBody body, std::stop_token item = {});
  // Fires every thread's token and joins them all; the group takes no more threads. Never called
  // from one of the group's own threads (it would wait for itself).
  void stop();
  // Threads whose body has not returned yet.
  std::size_t running() const;

 private:
  struct Member {
    std::thread thread;
    std::stop_source stop;
    bool done = false;  // under mutex_
  };
  void reap_locked();

  std::string name_;
  mutable std::mutex mutex_;
  std::list<Member> members_;
  bool stopped_ = false;
};

// Names a thread for debuggers and `top -H` (Linux keeps 15 bytes).
void name_thread(std::thread::native_handle_type handle, const std::string& name);

}  // namespace quillmere::app
