#include "child_process/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "app/process_group_reaper.h"

namespace quillmere::child_process {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A descriptor that becomes readable when the process ends (Linux 5.3 and later); without one the
// watch looks at the process between short sleeps.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#endif
  return Fd();
}

// True once `pid` has ended; it is left to be collected.
bool leader_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// The outputs being read in one run.
struct Streams {
  struct Stream {
    int fd;
    Source source;
  };
  std::vector<Stream> open;

  // Reads what `poll` found ready; a stream at its end (or a terminal whose child side closed,
  // which reads as EIO) is dropped.
  void read_ready(const std::vector<pollfd>& polled, std::size_t first,
                  const std::function<void(Source, std::string_view)>& sink) {
    char buf[65536];
    std::vector<Stream> keep;
    for (std::size_t i = 0; i < open.size(); ++i) {
      const short ev = polled[first + i].revents;
      if (ev == 0) {
        keep.push_back(open[i]);
        continue;
      }
      ssize_t n = ::read(open[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (sink) sink(open[i].source, std::string_view(buf, static_cast<std::size_t>(n)));
        keep.push_back(open[i]);
      } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        keep.push_back(open[i]);
      }
    }
    open = std::move(keep);
  }
};

// Polls the wake descriptor, the optional pidfd and the open streams, up to `timeout` (-1: no
// limit). Gives what woke it.
struct Woken {
  bool wake = false;
  bool exited = false;
};

Woken poll_once(int wake_fd, int pidfd, Streams& streams, int timeout,
                const std::function<void(Source, std::string_view)>& sink) {
  std::vector<pollfd> fds;
  fds.push_back({wake_fd, POLLIN, 0});
  fds.push_back({pidfd, POLLIN, 0});  // a negative descriptor is ignored by poll
  for (const auto& s : streams.open) fds.push_back({s.fd, POLLIN, 0});
  int r = ::poll(fds.data(), fds.size(), timeout);
  Woken w;
  if (r <= 0) return w;
  w.wake = fds[0].revents != 0;
  w.exited = fds[1].revents != 0;
  streams.read_ready(fds, 2, sink);
  return w;
}

}  // namespace

std::string ExitEvent::describe() const {
  if (!error.empty()) return error;
  if (stopped && !code && !signal) return "stopped";
  std::string what;
  if (code) {
    what = fmt::format("exited with code {}", *code);
  } else if (signal) {
    const char* name = ::strsignal(*signal);
    what = fmt::format("ended by signal {} ({})", *signal, name ? name : "unknown");
  } else {
    what = "ended (its exit status was collected elsewhere)";
  }
  return stopped ? "stopped: " + what : what;
}

Child::Child(Private, SpawnSpec spawn_request, ChildOptions options) : spec_(std::move(spawn_request)), options_(std::move(options)) {}

Child::~Child() = default;

Result<std::shared_ptr<Child>> Child::start(app::ThreadGroup& threads, SpawnSpec spawn_request, ChildOptions options,
                                            std::stop_token stop) {
  if (options.restart && !options.read_link && (spawn_request.socket_fd || spawn_request.terminal))
    return fail("a child whose socket or terminal the caller reads cannot be restarted");
  // Stopping signals the child's group: one it shared with the program would be the program's.
  if (spawn_request.grouping == Grouping::Parent && !spawn_request.terminal) return fail("a supervised child leads a group of its own");
  auto child = std::make_shared<Child>(Private{}, std::move(spawn_request), std::move(options));
  auto first = child_process::spawn(child->spec_);
  if (!first) return fail(first.error());
  const pid_t pid = first->pid;
  child->adopt(std::move(*first));
  if (stop.stop_possible()) {
    child->caller_stop_.emplace(stop, [weak = std::weak_ptr<Child>(child)] {
      if (auto c = weak.lock()) c->own_.request_stop();
    });
  }
  if (!threads.spawn([child](std::stop_token token) { child->watch(std::move(token)); }, child->own_.get_token())) {
    // The program is stopping: the child does not outlive the refusal.
    if (!child->options_.outlives_program) {
      stop_group(pid, milliseconds(0));
    }
    return fail("the program is stopping; no child is started");
  }
  return child;
}

void Child::adopt(Spawned run) {
  {
    std::lock_guard lock(write_mutex_);
    input_ = std::move(run.in);
    link_ = std::move(run.link);
  }
  std::lock_guard lock(mutex_);
  pid_ = run.pid;
  first_ = std::move(run);
}

Status Child::write(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  const int fd = input_ ? input_.get() : link_.get();
  if (fd < 0) return fail("the child takes no input");
  return write_all(fd, bytes);
}

void Child::close_input() {
  std::lock_guard lock(write_mutex_);
  input_.reset();
}

Status Child::resize_terminal(TerminalSize size) {
  std::lock_guard lock(write_mutex_);
  if (!spec_.terminal || !link_) return fail("the child has no terminal");
  return set_terminal_size(link_.get(), size);
}

void Child::stop() { own_.request_stop(); }

bool Child::wait(milliseconds limit) {
  std::unique_lock lock(mutex_);
  return done_cv_.wait_for(lock, limit, [&] { return finished_; });
}

bool Child::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

pid_t Child::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

int Child::link_fd() const {
  std::lock_guard lock(write_mutex_);
  return link_.get();
}

std::optional<ExitEvent> Child::last_exit() const {
  std::lock_guard lock(mutex_);
  return last_exit_;
}

void Child::finish() {
  std::lock_guard lock(mutex_);
  pid_ = -1;
  finished_ = true;
  done_cv_.notify_all();
}

ExitEvent Child::follow(Spawned& run, int run_number, int wake_fd, std::stop_token& token) {
  ExitEvent event;
  event.run = run_number;
  event.pid = run.pid;
  Streams streams;
  if (run.out) streams.open.push_back({run.out.get(), Source::Out});
  if (run.err) streams.open.push_back({run.err.get(), Source::Err});
  // The socket or terminal stays with the child object, which writes to it.
  if (const int link = link_fd(); link >= 0 && options_.read_link) streams.open.push_back({link, Source::Link});
  const auto& sink = options_.on_output;
  Fd pidfd = open_pidfd(run.pid);
  const int tick = pidfd ? -1 : 50;

  // Until the leader ends or the watch is stopped.
  bool ended = false;
  while (!token.stop_requested()) {
    Woken w = poll_once(wake_fd, pidfd.get(), streams, tick, sink);
    if ((w.exited || !pidfd) && leader_ended(run.pid)) {
      ended = true;
      break;
    }
    if (w.wake) break;
  }
  event.stopped = !ended;
  if (!ended && options_.outlives_program) return event;  // left running; nothing more to watch

  // What is left of the group gets SIGTERM, its grace and then SIGKILL, its output still read
  // meanwhile; after a leader that ended by itself usually nothing is left.
  if (!options_.outlives_program) {
    ::kill(-run.pid, SIGTERM);
    ::kill(-run.pid, SIGCONT);
    const auto until = Clock::now() + options_.stop_grace;
    while (app::process_group_alive(run.pid) && Clock::now() < until) {
      poll_once(-1, -1, streams, 20, sink);
    }
    if (app::process_group_alive(run.pid)) ::kill(-run.pid, SIGKILL);
  }
  // The rest of the output: every writer in the group has gone, so each stream ends soon; a
  // process that left the group may hold one open, which is not waited for long.
  const auto drain_until = Clock::now() + milliseconds(500);
  while (!streams.open.empty() && Clock::now() < drain_until) {
    poll_once(-1, -1, streams, 50, sink);
  }
  if (std::optional<int> status = reap(run.pid)) {
    if (WIFEXITED(*status)) event.code = WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) event.signal = WTERMSIG(*status);
  }
  return event;
}

void Child::publish(const ExitEvent& event) {
  {
    std::lock_guard lock(mutex_);
    pid_ = -1;
    last_exit_ = event;
  }
  if (options_.on_exit) options_.on_exit(event);
}

void Child::watch(std::stop_token token) {
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(token, [fd = wake.get()] {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
  });
  std::optional<Spawned> run;
  {
    std::lock_guard lock(mutex_);
    run = std::move(first_);
  }
  std::string spawn_error;
  const RestartPolicy* policy = options_.restart ? &*options_.restart : nullptr;
  int run_number = 1;
  int restarts = 0;  // in a row
  milliseconds delay = policy ? policy->first_delay : milliseconds(0);
  for (;;) {
    ExitEvent event;
    if (run) {
      if (options_.on_start) options_.on_start(run->pid, run_number);
      const auto started = Clock::now();
      event = follow(*run, run_number, wake.get(), token);
      {
        std::lock_guard lock(write_mutex_);
        input_.reset();
        link_.reset();
      }
      run.reset();
      if (policy && Clock::now() - started >= policy->stable_after) {
        restarts = 0;
        delay = policy->first_delay;
      }
    } else {
      event.run = run_number;
      event.error = spawn_error;
    }
    event.restarting = policy && !event.stopped && !token.stop_requested() && restarts < policy->max_restarts &&
                       (policy->after_clean_exit || event.code != 0 || !event.error.empty());
    publish(event);
    if (!event.restarting) break;

    // The pause before the next run, cut short by a stop.
    pollfd p{wake.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(delay.count())) > 0 || token.stop_requested()) {
      ExitEvent last;
      last.run = run_number + 1;
      last.stopped = true;
      last.error = "stopped before it was started again";
      publish(last);
      break;
    }
    ++restarts;
    ++run_number;
    delay = std::min(policy->max_delay, milliseconds(static_cast<long long>(
                                            std::llround(static_cast<double>(delay.count()) * policy->factor))));
    auto next = child_process::spawn(spec_);
    if (!next) {
      spawn_error = next.error();
      continue;
    }
    {
      std::lock_guard lock(write_mutex_);
      input_ = std::move(next->in);
      link_ = std::move(next->link);
    }
    {
      std::lock_guard lock(mutex_);
      pid_ = next->pid;
    }
    run = std::move(*next);
  }
  finish();
}

}  // namespace quillmere::child_process
