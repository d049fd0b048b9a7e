#include "child_process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "app/process_group_reaper.h"
#include "child_process/environment.h"

extern char** environ;

namespace quillmere::child_process {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string os_text(int err) { return std::strerror(err); }

// What the child reports through the status pipe when it cannot run the program.
enum class Stage : int { Session = 1, Terminal, Descriptors, WorkingDir, Exec };

const char* stage_text(Stage stage) {
  switch (stage) {
    case Stage::Session: return "could not start a process group";
    case Stage::Terminal: return "could not attach the terminal";
    case Stage::Descriptors: return "could not set up its descriptors";
    case Stage::WorkingDir: return "could not enter the working folder";
    case Stage::Exec: break;
  }
  return "could not run the program";
}

struct Report {
  int stage;
  int error;
};

// A descriptor the child gets at a fixed number.
struct Mapping {
  int source;
  int target;
};

// Everything the child needs, prepared before the fork: after it only async-signal-safe calls
// may run (another thread may have held the allocator's lock at the moment of the fork).
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // or null
  Mapping maps[4];
  int map_count;
  int status_fd;      // the report pipe's write end
  int status_target;  // the number the report pipe takes in the child; every descriptor above it is closed
  int socket_target;  // or -1
  int terminal_fd;    // the terminal's child side, or -1
  Grouping grouping;
  int file_mode_mask;  // or -1 to keep the program's
  int close_limit;    // highest descriptor number to close when close_range is missing
};

[[noreturn]] void child_fail(int status_fd, Stage stage) {
  Report r{static_cast<int>(stage), errno};
  ssize_t ignored = ::write(status_fd, &r, sizeof r);
  (void)ignored;
  ::_exit(127);
}

void close_from(int first, int last_or_max, int limit) {
  if (first > last_or_max) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last_or_max), 0) == 0) return;
  const int last = std::min(last_or_max, limit);
  for (int fd = first; fd <= last; ++fd) ::close(fd);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Dispositions back to the defaults (an ignored signal, such as SIGPIPE, would stay ignored
  // across exec), then the signals the parent blocked around the fork are let through.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int status_fd = plan.status_fd;
  if (plan.grouping == Grouping::OwnSession || plan.terminal_fd >= 0) {
    if (::setsid() < 0) child_fail(status_fd, Stage::Session);
  } else if (plan.grouping == Grouping::OwnGroup && ::setpgid(0, 0) < 0) {
    child_fail(status_fd, Stage::Session);
  }
  if (plan.terminal_fd >= 0 && ::ioctl(plan.terminal_fd, TIOCSCTTY, 0) < 0) child_fail(status_fd, Stage::Terminal);

  // First every source moves above every target, so that placing one never overwrites another
  // still to be placed (a source may already sit at a target's number).
  const int high = plan.status_target + 1;
  int moved[4];
  for (int i = 0; i < plan.map_count; ++i) {
    moved[i] = ::fcntl(plan.maps[i].source, F_DUPFD, high);
    if (moved[i] < 0) child_fail(status_fd, Stage::Descriptors);
  }
  int status_high = ::fcntl(status_fd, F_DUPFD_CLOEXEC, high);
  if (status_high < 0) child_fail(status_fd, Stage::Descriptors);
  status_fd = status_high;
  for (int i = 0; i < plan.map_count; ++i) {
    if (::dup2(moved[i], plan.maps[i].target) < 0) child_fail(status_fd, Stage::Descriptors);
  }
  if (::dup3(status_fd, plan.status_target, O_CLOEXEC) < 0) child_fail(status_fd, Stage::Descriptors);
  status_fd = plan.status_target;
  // Nothing else of the program's stays open in the child.
  if (plan.socket_target >= 0) close_from(3, plan.socket_target - 1, plan.close_limit);
  close_from(plan.status_target + 1, INT_MAX, plan.close_limit);

  if (plan.working_dir && ::chdir(plan.working_dir) < 0) child_fail(status_fd, Stage::WorkingDir);
  if (plan.file_mode_mask >= 0) ::umask(static_cast<mode_t>(plan.file_mode_mask));
  ::execve(plan.path, plan.argv, plan.envp);
  child_fail(status_fd, Stage::Exec);
}

Result<std::pair<Fd, Fd>> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("could not create a pipe: " + os_text(errno));
  return std::pair<Fd, Fd>(Fd(p[0]), Fd(p[1]));
}

int descriptor_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

namespace {
std::atomic<int> recorded_user_mask{-1};
}  // namespace

void record_user_file_mode_mask(mode_t mask) { recorded_user_mask.store(static_cast<int>(mask & 0777)); }

std::optional<mode_t> user_file_mode_mask() {
  const int mask = recorded_user_mask.load();
  if (mask < 0) return std::nullopt;
  return static_cast<mode_t>(mask);
}

Result<std::string> resolve_program(const std::string& name) {
  if (name.empty()) return fail("no program given");
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(fmt::format("{}: program not found", name));
}

Result<Spawned> spawn(const SpawnSpec& spawn_request) {
  if (spawn_request.socket_fd && *spawn_request.socket_fd < 3) return fail("the socket's descriptor in the child must be 3 or above");
  auto path = resolve_program(spawn_request.program);
  if (!path) return fail(path.error());

  std::vector<std::string> args_text;
  args_text.push_back(spawn_request.program);
  for (const auto& a : spawn_request.args) args_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  switch (spawn_request.environment) {
    case EnvironmentBase::AllowListed: env_text = allow_listed_environment(); break;
    case EnvironmentBase::Inherited:
      for (char** e = environ; e && *e; ++e) env_text.emplace_back(*e);
      break;
    case EnvironmentBase::Empty: break;
  }
  env_text = with_variables(std::move(env_text), spawn_request.extra_environment);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string working_dir = spawn_request.working_dir ? spawn_request.working_dir->string() : std::string();

  Spawned out;
  Fd child_in, child_out, child_err, child_socket, terminal;
  Fd null_fd;
  auto null_for = [&]() -> Result<int> {
    if (!null_fd) null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return fail("could not open /dev/null: " + os_text(errno));
    return null_fd.get();
  };

  ChildPlan plan{};
  plan.map_count = 0;
  plan.socket_target = -1;
  plan.terminal_fd = -1;
  if (spawn_request.terminal) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return fail("could not open a terminal: " + os_text(errno));
    char name[128];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0) {
      return fail("could not open a terminal: " + os_text(errno));
    }
    terminal = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal) return fail("could not open a terminal: " + os_text(errno));
    if (Status st = set_terminal_size(master.get(), *spawn_request.terminal); !st) return fail(st.error());
    for (int target = 0; target < 3; ++target) plan.maps[plan.map_count++] = {terminal.get(), target};
    plan.terminal_fd = terminal.get();
    out.link = std::move(master);
  } else {
    struct StreamPlan {
      Stdio how;
      int target;
      Fd* parent;
      Fd* child;
      int given;
    } streams[] = {{spawn_request.in, 0, &out.in, &child_in, spawn_request.given_in},
                   {spawn_request.out, 1, &out.out, &child_out, spawn_request.given_out},
                   {spawn_request.err, 2, &out.err, &child_err, spawn_request.given_err}};
    for (auto& s : streams) {
      if (s.how == Stdio::Inherit) continue;
      if (s.how == Stdio::Given) {
        if (s.given < 0) return fail("no descriptor given for a standard stream");
        plan.maps[plan.map_count++] = {s.given, s.target};
        continue;
      }
      if (s.how == Stdio::Null) {
        auto fd = null_for();
        if (!fd) return fail(fd.error());
        plan.maps[plan.map_count++] = {*fd, s.target};
        continue;
      }
      auto p = make_pipe();
      if (!p) return fail(p.error());
      if (s.target == 0) {
        *s.parent = std::move(p->second);
        *s.child = std::move(p->first);
      } else {
        *s.parent = std::move(p->first);
        *s.child = std::move(p->second);
      }
      plan.maps[plan.map_count++] = {s.child->get(), s.target};
    }
  }
  if (spawn_request.socket_fd) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return fail("could not create a socket pair: " + os_text(errno));
    out.link = Fd(sv[0]);
    child_socket = Fd(sv[1]);
    plan.maps[plan.map_count++] = {child_socket.get(), *spawn_request.socket_fd};
    plan.socket_target = *spawn_request.socket_fd;
  }
  auto status = make_pipe();
  if (!status) return fail(status.error());

  plan.path = path->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_dir = spawn_request.working_dir ? working_dir.c_str() : nullptr;
  plan.status_fd = status->second.get();
  plan.status_target = spawn_request.socket_fd ? *spawn_request.socket_fd + 1 : 3;
  plan.grouping = spawn_request.grouping;
  plan.file_mode_mask = spawn_request.file_mode_mask ? static_cast<int>(*spawn_request.file_mode_mask & 0777) : -1;
  plan.close_limit = descriptor_limit();

  // Signals stay blocked across the fork, so none runs one of the program's handlers in the child
  // before it has put the defaults back.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail("could not start a process: " + os_text(fork_error));
  // Also set from this side, so the group exists by the time the caller may signal it.
  if (spawn_request.grouping == Grouping::OwnGroup && !spawn_request.terminal) ::setpgid(pid, pid);

  status->second.reset();
  child_in.reset();
  child_out.reset();
  child_err.reset();
  child_socket.reset();
  terminal.reset();
  Report report{};
  ssize_t n;
  do {
    n = ::read(status->first.get(), &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof report)) {
    reap(pid);
    std::string what = static_cast<Stage>(report.stage) == Stage::Exec
                           ? fmt::format("could not run {}: {}", spawn_request.program, os_text(report.error))
                           : fmt::format("{}: {}: {}", spawn_request.program, stage_text(static_cast<Stage>(report.stage)),
                                         os_text(report.error));
    return fail(std::move(what));
  }
  out.pid = pid;
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  // SIGPIPE is held back on this thread while it writes; one raised by this write is taken off
  // again, and one that was pending before is left alone.
  sigset_t pipe_set, old, pending;
  ::sigemptyset(&pipe_set);
  ::sigaddset(&pipe_set, SIGPIPE);
  ::sigpending(&pending);
  const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  Status result;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fail(errno == EPIPE ? std::string("the child has closed its input") : "write failed: " + os_text(errno));
      if (errno == EPIPE && !was_pending) {
        timespec zero{};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
      }
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

Status set_terminal_size(int master_fd, TerminalSize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return fail("could not size the terminal: " + os_text(errno));
  return {};
}

std::optional<int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<int> stop_group(pid_t pgid, std::chrono::milliseconds grace) {
  if (pgid <= 1) return std::nullopt;
  ::kill(-pgid, SIGTERM);
  ::kill(-pgid, SIGCONT);  // a stopped member takes its SIGTERM only once it runs again
  const auto until = std::chrono::steady_clock::now() + grace;
  while (app::process_group_alive(pgid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (app::process_group_alive(pgid)) ::kill(-pgid, SIGKILL);
  return reap(pgid);
}

}  // namespace quillmere::child_process
