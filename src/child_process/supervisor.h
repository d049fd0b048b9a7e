// A supervised child: a child process (spawn.h) whose output is read on a thread of the caller's
// thread group, whose end is reported as an event, and which is stopped, as a whole process
// group, when the caller's stop token fires, when stop() is called or when the thread group stops
// (the program exits). With a restart policy a child that ends by itself is started again after a
// growing pause, up to a number of restarts in a row.
//
// Callbacks run on the reader thread, one at a time and in order: the output of a run, then its
// exit event. A callback must not wait for the child's own end (wait()), since that is what the
// thread is doing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/lanes.h"
#include "base/result.h"
#include "child_process/spawn.h"

namespace quillmere::child_process {

// Which of the child's outputs bytes came from.
enum class Source { Out, Err, Link };

struct ExitEvent {
  int run = 1;       // the first run is 1; each restart counts one up
  pid_t pid = -1;    // -1 when the run never started
  std::optional<int> code;    // its exit code when it exited
  std::optional<int> signal;  // the signal that ended it
  bool stopped = false;       // it was stopped (its stop token, stop(), or the thread group)
  bool restarting = false;    // another run follows after the pause
  std::string error;          // why the run could not start, when it did not

  // "exited with code 3", "ended by signal 9 (Killed)", "stopped", or the error.
  std::string describe() const;
};

struct RestartPolicy {
  int max_restarts = 5;  // restarts in a row before it gives up
  std::chrono::milliseconds first_delay{500};
  std::chrono::milliseconds max_delay{30000};
  double factor = 2.0;
  bool after_clean_exit = false;                  // also restart after exit code 0
  std::chrono::milliseconds stable_after{60000};  // a run this long starts the count and the pause afresh
};

struct ChildOptions {
  // The bytes of the child's piped outputs (and of its socket or terminal unless the caller reads
  // that itself) as they arrive; without it they are read and dropped, so the child never blocks
  // on a full pipe.
  std::function<void(Source, std::string_view)> on_output;
  // Each run's start (also the first), with its process id and run number.
  std::function<void(pid_t, int)> on_start;
  std::function<void(const ExitEvent&)> on_exit;
  std::optional<RestartPolicy> restart;
  // How long the group has between SIGTERM and SIGKILL.
  std::chrono::milliseconds stop_grace{2000};
  // False: the caller reads the socket or terminal itself through link_fd() (output and exit are
  // still watched here).
  bool read_link = true;
  // The child and what it starts may outlive the program (a file's default application): nothing
  // of its group is killed; a stop only ends the watch. Usually with Grouping::OwnSession.
  bool outlives_program = false;
};

// The child must lead its own process group (Grouping::OwnGroup or OwnSession, or a terminal).
class Child {
 public:
  // Starts the first run now (its failure is the error) and watches it on a thread of `threads`,
  // which the owner stops at exit. `stop` is the caller's stop token (a call's StopSignal).
  static Result<std::shared_ptr<Child>> start(app::ThreadGroup& threads, SpawnSpec spawn_request, ChildOptions options,
                                              std::stop_token stop = {});

  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes to the running child's standard input, or to its socket or terminal when it has one.
  Status write(std::string_view bytes);
  // Closes the child's standard input (it reads end-of-file); a later run gets a fresh one.
  void close_input();
  Status resize_terminal(TerminalSize size);

  // Asks the child to end (as its stop token would); returns at once.
  void stop();
  // Waits until the last run's exit event has been delivered; false when `limit` passed first.
  bool wait(std::chrono::milliseconds limit);
  bool finished() const;
  // The running child's process id (also its group's), -1 between runs and after the end.
  pid_t pid() const;
  // The socket's parent end or the terminal's master side of the current run (-1 without one).
  int link_fd() const;
  // The last exit event delivered.
  std::optional<ExitEvent> last_exit() const;

 private:
  struct Private {};

 public:
  Child(Private, SpawnSpec spawn_request, ChildOptions options);

 private:
  void watch(std::stop_token token);
  // Runs one child until it ends or the watch stops; gives its exit event.
  ExitEvent follow(Spawned& run, int run_number, int wake_fd, std::stop_token& token);
  void adopt(Spawned run);
  void publish(const ExitEvent& event);
  void finish();

  SpawnSpec spec_;
  ChildOptions options_;
  std::stop_source own_;
  std::optional<std::stop_callback<std::function<void()>>> caller_stop_;

  mutable std::mutex write_mutex_;  // guards input_ and writes through it or the link
  Fd input_;
  Fd link_;

  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  pid_t pid_ = -1;
  bool finished_ = false;
  std::optional<ExitEvent> last_exit_;
  std::optional<Spawned> first_;  // the first run, until the watch takes it
};

}  // namespace quillmere::child_process
