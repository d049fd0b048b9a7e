#include "executor/shell_exec.h"


#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <pty.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/core.h>

#include "executor/fallback_filter.h"
#include "executor/landlock.h"
#include "executor/sandboxer.h"
#include "fsio/file_io.h"
#include "git_identity/managed_config.h"
#include "toolchain_env/toolchain_env.h"
#include "utils/data_dir.h"
#include "utils/path_probe.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::executor::shell_exec {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kVerdictLimit{30};

std::optional<std::string> home_text() {
  const char* h = std::getenv("HOME");
  if (h == nullptr || *h == '\0' || !utils::is_valid_utf8(h)) return std::nullopt;
  return std::string(h);
}

constexpr std::pair<std::string_view, AccessMode> kSystemEntries[] = {
    {"/usr", AccessMode::Read},          {"/bin", AccessMode::Read},          {"/sbin", AccessMode::Read},
    {"/lib", AccessMode::Read},          {"/lib64", AccessMode::Read},        {"/etc", AccessMode::Read},
    {"/opt", AccessMode::Read},          {"/proc", AccessMode::Read},         {"/tmp", AccessMode::ReadWrite},
    {"/dev/null", AccessMode::ReadWrite}, {"/dev/urandom", AccessMode::ReadWrite}, {"/dev/random", AccessMode::ReadWrite},
    {"/dev/kvm", AccessMode::ReadWrite},  {"/run/systemd/resolve", AccessMode::ReadWrite}};

constexpr std::string_view kRuntimeNames[] = {".local/share/fnm", ".local/share/nvm", ".nvm", ".asdf",
                                              ".rbenv",           ".pyenv",           ".cargo", ".rustup"};

struct StateDir {
  std::string_view rel, tool, covered;
};
constexpr StateDir kStateDirs[] = {
    {".local/share/kotlin", "kotlin", "the engine-managed ReadWrite carve-out ($HOME/.local/share/kotlin)"},
    {".npm", "npm", "the engine-managed ReadWrite carve-out ($HOME/.npm)"},
    {".gradle", "gradle", "the engine-managed GRADLE_USER_HOME env"},
    {".android", "android",
     "the engine-managed ANDROID_USER_HOME env (if the SDK tree itself is absent, android_sdk_bootstrap provisions it)"},
    {".m2", "maven", "the engine-managed MAVEN_OPTS -Dmaven.repo.local env"},
    {"go", "go", "the engine-managed GOPATH/GOCACHE envs"},
    {".cache/go-build", "go", "the engine-managed GOCACHE env"},
    {".cache/pip", "pip", "the engine-managed PIP_CACHE_DIR env"},
    {".cargo", "cargo", "the engine-managed CARGO_HOME redirect"},
};

// Drops CAP_SYS_PTRACE from every capability set (and the bounding set), so the confined command
// cannot read the memory, environment or files of other processes of the same user.
Status drop_ptrace_capability() {
  if (::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
    return fail("capability bounding set: " + os_error_text(errno));
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &head, data) != 0) return fail("capget: " + os_error_text(errno));
  const unsigned bit = 1u << (CAP_SYS_PTRACE % 32);
  const int word = CAP_SYS_PTRACE / 32;
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  if (::syscall(SYS_capset, &head, data) != 0) return fail("capset: " + os_error_text(errno));
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_PTRACE, 0, 0);
  return {};
}

void fail_exit(const std::string& what) {
  fmt::print(stderr, "shell-exec: {}\n", what);
  std::fflush(stderr);
}

}  // namespace

std::vector<fs::path> home_cache_paths() {
  auto home = home_text();
  if (!home) return {};
  return {fs::path(*home) / ".npm", fs::path(*home) / ".local/share/kotlin", fs::path(*home) / ".android"};
}

std::vector<fs::path> user_runtime_read_paths() {
  std::vector<fs::path> out;
  if (auto home = home_text())
    for (std::string_view n : kRuntimeNames) out.push_back(fs::path(*home) / n);
  const std::string uid = std::to_string(::geteuid());
  out.push_back(fs::path("/run/user") / uid);
  out.push_back(fs::path("/run/user") / uid / "fnm_multishells");
  return out;
}

std::vector<fs::path> toolchain_rw_paths() { return toolchain_env::toolchain_rw_paths(); }

std::optional<fs::path> managed_git_config_path() { return git_identity::managed_git_config_path(); }

Whitelist confined_child_whitelist(const Whitelist& base) {
  Whitelist w = base;
  for (const auto& [path, mode] : kSystemEntries)
    if (utils::exists_following_links(path)) w = std::move(w).with(path, mode);
  if (auto git = managed_git_config_path(); git && utils::exists_following_links(*git)) w = std::move(w).with(*git, AccessMode::Read);
  for (const fs::path& p : home_cache_paths())
    if (utils::exists_following_links(p)) w = std::move(w).with(p, AccessMode::ReadWrite);
  for (const fs::path& p : toolchain_rw_paths())
    if (utils::exists_following_links(p)) w = std::move(w).with(p, AccessMode::ReadWrite);
  for (const fs::path& p : user_runtime_read_paths())
    if (utils::exists_following_links(p)) w = std::move(w).with(p, AccessMode::Read);
  return w;
}

bool under_home(std::string_view path, const std::optional<std::string>& home, std::string_view rel) {
  if (!home || home->empty()) return false;
  const std::string base = *home + "/" + std::string(rel);
  return path == base || (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/');
}

namespace {

constexpr std::string_view kSocketReach =
    "Unix sockets outside the session are not reachable from the sandbox (the session bus, display servers and key "
    "agents included); this is by design, not an incident";

std::string socket_note(std::optional<std::string_view> path) {
  if (!path) return fmt::format("sandbox denied a Unix socket — {}", kSocketReach);
  return fmt::format("sandbox denied {} — this is a Unix socket: {}", *path, kSocketReach);
}

bool is_unix_socket(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool contains_folded(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// A line about a socket: the tool's words for creating or connecting one.
bool mentions_socket(std::string_view line) { return contains_folded(line, "socket") || contains_folded(line, "connect"); }

}  // namespace

std::optional<std::string> classify_denied_path(std::string_view path, const std::optional<std::string>& home,
                                                const std::optional<std::string>& exempt_root,
                                                const std::optional<std::string>& toolchains_root) {
  if (exempt_root && !exempt_root->empty() && path.starts_with(*exempt_root)) return std::nullopt;
  if (is_unix_socket(path)) return socket_note(path);
  if (toolchains_root && !toolchains_root->empty() && path.starts_with(*toolchains_root))
    return fmt::format("sandbox denied {} — this is the engine-managed toolchains cache root (ReadWrite to every confined "
                       "child); the grant did not land — report as an incident",
                       path);
  for (const StateDir& s : kStateDirs)
    if (under_home(path, home, s.rel))
      return fmt::format("sandbox denied {} — this is {}'s state dir; {} should have covered it — report as an incident",
                         path, s.tool, s.covered);
  for (std::string_view n : kRuntimeNames)
    if (under_home(path, home, n))
      return fmt::format("sandbox denied {} — this is a user-runtime dir (READ-ONLY carve-out: exec + read, never "
                         "writes); if the tool needed to WRITE here, report as an incident",
                         path);
  if (path.starts_with("/run/user/"))
    return fmt::format("sandbox denied {} — this is the user runtime bus (READ-ONLY carve-out: the multishell farm + "
                       "the sockets); if the tool needed to WRITE here, report as an incident",
                       path);
  return fmt::format("sandbox denied {} — an unclassified sandbox denial; report it (the path and the tool that hit "
                     "it), never improvise a workaround",
                     path);
}

std::optional<std::string> classify_denial_note(std::string_view output, const std::optional<std::string>& home,
                                                const std::optional<std::string>& exempt_root,
                                                const std::optional<std::string>& toolchains_root) {
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A refused socket may also come back as EPERM (an abstract socket outside the ruleset's scope).
    const bool about_socket = mentions_socket(line);
    const bool denial = line.find("Permission denied") != std::string_view::npos ||
                        line.find("permission denied") != std::string_view::npos ||
                        line.find("AccessDeniedException") != std::string_view::npos ||
                        line.find("EACCES") != std::string_view::npos ||
                        (about_socket && (line.find("Operation not permitted") != std::string_view::npos ||
                                          line.find("EPERM") != std::string_view::npos));
    if (denial) {
      size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        std::string_view tok = line.substr(i, j - i);
        i = j;
        constexpr std::string_view trim = "\"'),:`";
        while (!tok.empty() && trim.find(tok.front()) != std::string_view::npos) tok.remove_prefix(1);
        while (!tok.empty() && trim.find(tok.back()) != std::string_view::npos) tok.remove_suffix(1);
        if (!tok.starts_with('/') || std::count(tok.begin(), tok.end(), '/') < 2) continue;
        // A socket is refused even inside the workspace root when the kernel lacks the Unix-socket
        // right, and a link there may lead to one outside: such a line always gets the socket note.
        if (about_socket) return socket_note(tok);
        if (auto note = classify_denied_path(tok, home, exempt_root, toolchains_root)) return note;
      }
      // The socket was refused before it had an address (socket(2) itself), or the tool did not say.
      if (about_socket) return socket_note(std::nullopt);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// What the confined child tells the helper through their pipe: that it could not enter its
// namespaces (the helper then starts a child without them), its confinement verdict, and (the
// namespace's first process) how the command ended.
struct ChildReport {
  enum Kind : int { NoNamespace = 1, Verdict, Ended } kind;
  int ok = 0;
  int applied = 0;
  int status = 0;  // the command's wait status, for Ended
  char error[1024] = {};
};

void send_report(int fd, const ChildReport& r) {
  const char* p = reinterpret_cast<const char*>(&r);
  std::size_t left = sizeof r;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// One whole report, or none at the end of the pipe.
std::optional<ChildReport> take_report(int fd) {
  ChildReport r{};
  char* p = reinterpret_cast<char*>(&r);
  std::size_t got = 0;
  while (got < sizeof r) {
    ssize_t n = ::read(fd, p + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return r;
}

void copy_text(char (&to)[1024], const std::string& text) {
  const std::size_t n = std::min(text.size(), sizeof to - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

bool write_proc_file(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Maps the caller's own user and group into the user namespace it has just entered, to the same
// numbers, so that what the command creates belongs to the user as before and the user is no one
// else inside; supplementary groups cannot be changed in it.
bool map_own_ids(uid_t uid, gid_t gid) {
  return write_proc_file("/proc/self/setgroups", "deny") &&
         write_proc_file("/proc/self/uid_map", fmt::format("{} {} 1\n", uid, uid)) &&
         write_proc_file("/proc/self/gid_map", fmt::format("{} {} 1\n", gid, gid));
}

// The command runs as the user inside its namespaces; a process of the user that is not root
// has no capability left in them after the exec.
[[noreturn]] void exec_command(const ShellExecHandshake& hs) {
  if (hs.cwd && ::chdir(hs.cwd->c_str()) != 0) {
    fail_exit("chdir failed: " + os_error_text(errno));
    ::_exit(1);
  }
  // The test settings were only for this helper.
  ::unsetenv(kTestLandlockAbiVariable);
  ::unsetenv(kTestNoNamespacesVariable);
  for (const auto& [k, v] : hs.env) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<std::string> args;
  if (hs.pty && utils::trim_whitespace(hs.command).empty()) {
    const char* sh = std::getenv("SHELL");
    std::string shell = (sh && *sh && utils::is_valid_utf8(sh)) ? sh : "/bin/bash";
    args.push_back(shell);
    if (fs::path(shell).filename().string().starts_with("bash")) {
      args.push_back("--noprofile");
      args.push_back("--norc");
    }
  } else {
    args = {"sh", "-c", hs.command};
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  fail_exit("exec failed: " + os_error_text(errno));
  ::_exit(127);
}

void default_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The confinement of the process that goes on to run the command: Landlock (with the signal
// scope from level 6), the filters for what it cannot confine, and no ptrace capability. Outside
// the namespaces the filter also keeps every process in the run's group, and below the signal
// scope it keeps the run's signals to that group.
// Outside the namespaces and below the signal scope, the signal gate's listener goes to
// `gate_listener` for the helper, which decides; without a gate the filter refuses every signal
// outside the group by its id.
Result<bool> confine_child(const Whitelist& wl, std::size_t own_entries, bool in_namespaces, int* gate_listener = nullptr) {
  auto verdict = restrict_to_whitelist_with_verdict(wl, own_entries, true);
  if (!verdict) return verdict;
  if (!in_namespaces) {
    FallbackFilter group{.keep_group = true};
    if (effective_landlock_abi() < landlock::kFirstScopedLevel) {
      Result<int> gate = install_signal_gate();
      if (gate && gate_listener != nullptr) *gate_listener = *gate;
      else group.signal_group = static_cast<int>(::getpgrp());
    }
    if (Status st = install_fallback_filter(group); !st) return fail(st.error());
  }
  if (Status st = drop_ptrace_capability(); !st) return fail("dropping the ptrace capability failed: " + st.error());
  return verdict;
}

ChildReport verdict_report(const Result<bool>& verdict) {
  ChildReport r{ChildReport::Verdict};
  r.ok = verdict.has_value();
  r.applied = verdict && *verdict;
  if (!verdict) copy_text(r.error, verdict.error());
  return r;
}

// Dies with its parent (a single thread: the death of that thread is the parent's).
bool follow_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::getppid() == parent;
}

// The first process of the run's PID namespace: enters it as the user, confines itself, reports,
// starts the command and waits for it; when the command ends it ends too, and with it every
// process left in the namespace.
[[noreturn]] void run_namespace_init(const ShellExecHandshake& hs, const Whitelist& wl, pid_t helper, uid_t uid,
                                     gid_t gid, int report_fd) {
  // The helper lies outside the namespace, so its pid reads as 0 here.
  if (!follow_parent(0)) ::_exit(1);
  (void)helper;
  if (!map_own_ids(uid, gid)) {
    send_report(report_fd, ChildReport{ChildReport::NoNamespace});
    ::_exit(1);
  }
  ::prctl(PR_SET_DUMPABLE, 0);
  Result<bool> verdict = confine_child(wl, hs.whitelist.entries.size(), true);
  if (verdict) {
    // Counted per user in the run's own user namespace: a limit for this run alone.
    const rlimit limit{kRunProcessLimit, kRunProcessLimit};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) verdict = fail("the process limit could not be set: " + os_error_text(errno));
  }
  send_report(report_fd, verdict_report(verdict));
  if (!verdict) ::_exit(1);
  const pid_t command = ::fork();
  if (command < 0) {
    ChildReport ended{ChildReport::Ended};
    ended.status = 127 << 8;
    send_report(report_fd, ended);
    ::_exit(1);
  }
  if (command == 0) {
    ::close(report_fd);
    // A group of its own inside the namespace, so that the command's signals to its group reach
    // neither the helper nor this process; on a terminal it becomes the foreground group.
    ::setpgid(0, 0);
    if (hs.pty) {
      ::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(0, ::getpid());
    }
    default_signals();
    exec_command(hs);
  }
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r == command || r < 0) {
      ChildReport ended{ChildReport::Ended};
      ended.status = r == command ? status : (1 << 8);
      send_report(report_fd, ended);
      ::_exit(0);
    }
  }
}

// One byte over the socket, with the descriptor when there is one.
void send_fd(int socket, int fd) {
  char byte = 0;
  iovec iov{&byte, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  while (::sendmsg(socket, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The descriptor that came with the byte, or -1.
int take_fd(int socket) {
  char byte = 0;
  iovec iov{&byte, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
  }
  return -1;
}

// Without namespaces the child confines itself and becomes the command.
[[noreturn]] void run_plain_child(const ShellExecHandshake& hs, const Whitelist& wl, pid_t helper, int report_fd,
                                  int gate_fd) {
  if (!follow_parent(helper)) ::_exit(1);
  int listener = -1;
  Result<bool> verdict = confine_child(wl, hs.whitelist.entries.size(), false, &listener);
  send_fd(gate_fd, listener);
  if (listener >= 0) ::close(listener);
  ::close(gate_fd);
  send_report(report_fd, verdict_report(verdict));
  if (!verdict) ::_exit(1);
  ::close(report_fd);
  default_signals();
  exec_command(hs);
}

// Whether the helper may try the namespaces (the test-only variable says no).
bool namespaces_wanted() {
  const char* off = std::getenv(kTestNoNamespacesVariable);
  return off == nullptr || *off == '\0' || std::string_view(off) == "0";
}

// The helper's own descriptors (the program's socket and the program's pidfd), which no child of
// it keeps.
int g_helper_fds[2] = {-1, -1};

void close_helper_fds() {
  for (int fd : g_helper_fds)
    if (fd >= 0) ::close(fd);
}

pid_t start_child(const ShellExecHandshake& hs, const Whitelist& wl, bool in_namespaces, int report_fd, int gate_fd) {
  const pid_t helper = ::getpid();
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (!in_namespaces) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    close_helper_fds();
    run_plain_child(hs, wl, helper, report_fd, gate_fd);
  }
  // The raw call, as fork would be: the first process of the new namespaces makes only plain
  // system calls and forks before anything of the command runs.
  const long child = ::syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (child != 0) return static_cast<pid_t>(child);
  close_helper_fds();
  default_signals();
  run_namespace_init(hs, wl, helper, uid, gid, report_fd);
}

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_program = 0;

// Ends the run: its whole group when the helper leads one (outside the namespaces every process
// of the run stays in it; inside them the namespace ends with its first process), else the child.
// A signal the command sent its own group (which holds the helper outside the namespaces) is not
// an ending of the run: only the program's or the kernel's (a hung-up terminal) are.
void end_whole_group(int, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code <= 0 && info->si_pid != g_program) return;
  if (::getpgrp() == ::getpid()) ::kill(0, SIGKILL);
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), SIGKILL);
  ::_exit(1);
}

// The helper's wait for its child: ends the whole run when the program dies (or asks by SIGTERM
// or SIGHUP), else ends as the command did.
[[noreturn]] void supervise(pid_t child, pid_t program, int program_fd, int report_fd, bool in_namespaces,
                            int gate_listener) {
  g_child = child;
  const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  std::optional<int> command_status;
  for (;;) {
    pollfd fds[4];
    nfds_t n = 0;
    if (program_fd >= 0) fds[n++] = {program_fd, POLLIN, 0};
    if (child_fd >= 0) fds[n++] = {child_fd, POLLIN, 0};
    if (report_fd >= 0) fds[n++] = {report_fd, POLLIN, 0};
    const nfds_t gate_at = n;
    if (gate_listener >= 0) fds[n++] = {gate_listener, POLLIN, 0};
    ::poll(fds, n, 200);
    if (::getppid() != program || (program_fd >= 0 && (fds[0].revents & POLLIN))) end_whole_group(0, nullptr, nullptr);
    if (gate_listener >= 0 && (fds[gate_at].revents & (POLLIN | POLLHUP | POLLERR))) {
      if ((fds[gate_at].revents & POLLIN) == 0 || !serve_signal_gate(gate_listener, static_cast<int>(::getpgrp()))) {
        ::close(gate_listener);
        gate_listener = -1;
      }
      continue;
    }
    if (in_namespaces && report_fd >= 0) {
      pollfd p{report_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        if (auto r = take_report(report_fd); r && r->kind == ChildReport::Ended) command_status = r->status;
        else {
          ::close(report_fd);
          report_fd = -1;
        }
      }
    }
    int status = 0;
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    if (r == child && !in_namespaces) command_status = status;
    if (r == child && in_namespaces && !command_status && report_fd >= 0)
      if (auto last = take_report(report_fd); last && last->kind == ChildReport::Ended) command_status = last->status;
    const int ended = command_status.value_or(r == child ? status : (1 << 8));
    if (WIFSIGNALED(ended)) {
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      ::signal(WTERMSIG(ended), SIG_DFL);
      sigset_t set;
      ::sigemptyset(&set);
      ::sigaddset(&set, WTERMSIG(ended));
      ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
      ::raise(WTERMSIG(ended));
    }
    ::_exit(WIFEXITED(ended) ? WEXITSTATUS(ended) : 1);
  }
}

}  // namespace

int run_with_stream(int fd) {
  auto hs = read_msg<ShellExecHandshake>(fd);
  if (!hs) {
    fail_exit("handshake read failed: " + hs.error().text);
    return 1;
  }
  const Whitelist wl = confined_child_whitelist(hs->whitelist);
  const pid_t program = ::getppid();
  const int program_fd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  g_helper_fds[0] = fd;
  g_helper_fds[1] = program_fd;
  auto refuse = [&](std::string why) {
    ShellExecAck ack;
    ack.ok = false;
    ack.sandbox_applied = false;
    ack.error = why;
    (void)write_msg(fd, ack);
    fail_exit(why);
    return 1;
  };
  if (hs->pty) {
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM}) ::signal(sig, SIG_DFL);
    if (::setsid() < 0) return refuse("shell-exec: setsid failed: " + os_error_text(errno));
    if (::ioctl(0, TIOCSCTTY, 0) != 0) return refuse("shell-exec: TIOCSCTTY failed: " + os_error_text(errno));
  }
  // The terminal's keys reach the whole foreground group, the helper included: they are for the
  // command. An ending asked of the helper ends the whole run.
  // Outside the namespaces the command's own signals to its group reach the helper too: none of
  // them ends it.
  for (int sig = 1; sig < 32; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD && sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE &&
        sig != SIGILL && sig != SIGTRAP && sig != SIGSYS && sig != SIGABRT)
      ::signal(sig, SIG_IGN);
  g_program = program;
  struct sigaction ending {};
  ending.sa_sigaction = end_whole_group;
  ending.sa_flags = SA_SIGINFO;
  ::sigaction(SIGTERM, &ending, nullptr);
  ::sigaction(SIGHUP, &ending, nullptr);

  int report[2] = {-1, -1};
  bool in_namespaces = namespaces_wanted();
  pid_t child = -1;
  std::optional<ChildReport> verdict;
  int gate[2] = {-1, -1};
  for (;;) {
    if (::pipe2(report, O_CLOEXEC) != 0) return refuse("shell-exec: pipe failed: " + os_error_text(errno));
    if (!in_namespaces && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0)
      return refuse("shell-exec: socketpair failed: " + os_error_text(errno));
    child = start_child(*hs, wl, in_namespaces, report[1], gate[1]);
    ::close(report[1]);
    if (gate[1] >= 0) ::close(gate[1]);
    if (child < 0) ::close(report[0]);
    if (child < 0 && in_namespaces) {
      in_namespaces = false;  // user namespaces are not allowed here: the fallback holds the run
      continue;
    }
    if (child < 0) return refuse("shell-exec: could not start the confined child: " + os_error_text(errno));
    verdict = take_report(report[0]);
    if (verdict && verdict->kind == ChildReport::NoNamespace) {
      reap_child(child, std::chrono::seconds(1));
      ::close(report[0]);
      in_namespaces = false;
      continue;
    }
    break;
  }
  ShellExecAck ack;
  ack.ok = verdict && verdict->kind == ChildReport::Verdict && verdict->ok;
  ack.sandbox_applied = ack.ok && verdict->applied;
  if (!ack.ok)
    ack.error = "the confined shell could not enforce the workspace sandbox (Landlock) — refusing to run unconfined: " +
                std::string(verdict ? verdict->error : "the confined child ended before its verdict");
  if (auto st = write_msg(fd, ack); !st) {
    fail_exit("ack write failed: " + st.error().text);
    ::kill(child, SIGKILL);
    reap_child(child, std::chrono::seconds(1));
    return 1;
  }
  if (!ack.ok) {
    fail_exit("restrict failed: " + *ack.error);
    reap_child(child, std::chrono::seconds(5));
    return 1;
  }
  ::close(fd);
  // Only now: a child that enters its namespaces must still own its /proc files to map itself.
  ::prctl(PR_SET_DUMPABLE, 0);
  int gate_listener = -1;
  if (gate[0] >= 0) {
    gate_listener = take_fd(gate[0]);
    ::close(gate[0]);
  }
  supervise(child, program, program_fd, in_namespaces ? report[0] : -1, in_namespaces, gate_listener);
}

namespace {

// Sends the handshake to a started helper and awaits its verdict. The socket is closed in every
// case; a helper that fails or refuses is reaped (killed first when it has not answered). Gives
// whether the kernel fully enforced the sandbox, or the error text.
Result<bool> confirm_helper(int fd, pid_t pid, const ShellExecHandshake& handshake) {
  auto abandon = [&](std::string why) -> Result<bool> {
    ::close(fd);
    ::kill(pid, SIGKILL);
    reap_child(pid, std::chrono::seconds(1));
    return fail(std::move(why));
  };
  if (auto st = write_msg(fd, handshake); !st) return abandon("shell-exec: handshake write failed: " + st.error().text);
  auto ack = read_msg<ShellExecAck>(fd, std::chrono::steady_clock::now() + kVerdictLimit);
  if (!ack) return abandon("shell-exec: the helper died before its restrict verdict: " + ack.error().text);
  ::close(fd);
  if (!ack->ok) {
    reap_child(pid, std::chrono::seconds(5));
    return fail(ack->error.value_or("shell-exec: the confined spawn refused (no verdict)"));
  }
  return ack->sandbox_applied;
}

// The managed git configuration readable to the child, added here where the data directory is
// known: the helper starts with the allow-listed environment, so it cannot find that directory
// itself, and the git the child runs is pointed at the file (GIT_CONFIG_GLOBAL).
Whitelist with_managed_git_config(const Whitelist& whitelist) {
  if (auto git = managed_git_config_path(); git && utils::exists_following_links(*git))
    return Whitelist(whitelist).with(*git, AccessMode::Read);
  return whitelist;
}

}  // namespace

Result<ConfinedChild> spawn_confined_with_verdict(const fs::path& exe, const Whitelist& whitelist,
                                                  const std::string& command, const std::optional<std::string>& cwd,
                                                  const std::vector<std::pair<std::string, std::string>>& env) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail("shell-exec: helper spawn failed: " + os_error_text(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return fail("shell-exec: helper spawn failed: " + os_error_text(errno));
  }
  auto child = spawn_child(exe, "shell-exec", ChildStdio{-1, out[1], err[1], true});
  ::close(out[1]);
  ::close(err[1]);
  Result<bool> applied = child ? confirm_helper(child->first, child->second,
                                                ShellExecHandshake{with_managed_git_config(whitelist), command, cwd, env, false})
                               : fail("shell-exec: helper spawn failed: " + child.error());
  if (!applied) {
    ::close(out[0]);
    ::close(err[0]);
    return fail(applied.error());
  }
  return ConfinedChild{child->second, out[0], err[0], *applied};
}

Result<ConfinedPty> spawn_confined_pty(const fs::path& exe, const Whitelist& whitelist, const std::string& cwd,
                                       const std::vector<std::pair<std::string, std::string>>& env, std::uint16_t cols,
                                       std::uint16_t rows) {
  int master = -1, slave = -1;
  winsize ws{rows, cols, 0, 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return fail("shell-exec: openpty failed: " + os_error_text(errno));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  auto child = spawn_child(exe, "shell-exec", ChildStdio{slave, slave, slave, false});
  ::close(slave);
  std::vector<std::pair<std::string, std::string>> full_env = env;
  if (std::getenv("TERM") == nullptr) {
    full_env.emplace_back("TERM", "xterm-256color");
    full_env.emplace_back("COLORTERM", "truecolor");
  }
  Result<bool> applied = child ? confirm_helper(child->first, child->second,
                                                ShellExecHandshake{with_managed_git_config(whitelist), "", cwd, full_env, true})
                               : fail("shell-exec: helper spawn failed: " + child.error());
  if (!applied) {
    ::close(master);
    return fail(applied.error());
  }
  const pid_t pid = child->second;
  ConfinedPty pty{pid, ::fcntl(master, F_DUPFD_CLOEXEC, 0), ::fcntl(master, F_DUPFD_CLOEXEC, 0),
                  ::fcntl(master, F_DUPFD_CLOEXEC, 0)};
  ::close(master);
  if (pty.reader < 0 || pty.writer < 0 || pty.resize < 0) {
    for (int f : {pty.reader, pty.writer, pty.resize})
      if (f >= 0) ::close(f);
    ::kill(pid, SIGKILL);
    reap_child(pid, std::chrono::seconds(1));
    return fail("shell-exec: master dup failed: " + os_error_text(errno));
  }
  return pty;
}

}  // namespace quillmere::executor::shell_exec
