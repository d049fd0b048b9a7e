// The confined shell child through the real program: commands run confined with a scrubbed
// environment, refuse without Landlock, and the shell escape cases at every Landlock level; the
// whitelist widening and the denial notes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "child_process/spawn.h"
#include "executor/landlock.h"
#include "executor/sandboxer.h"
#include "executor/shell_exec.h"
#include "landlock_levels.h"
#include "support/temp_dir.h"

namespace quillmere::executor::shell_exec {
namespace {

// The escape suite needs a secret in the test program's initial environment, where a provider
// key given to the program would be: the program starts itself again with one.
const bool kReexecuted = [] {
  if (std::getenv("QM_TEST_PROVIDER_KEY") != nullptr) return true;
  std::string cmdline = quillmere::testing::read_file("/proc/self/cmdline");
  std::vector<std::string> parts;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    parts.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& s : parts) argv.push_back(s.data());
  argv.push_back(nullptr);
  ::setenv("QM_TEST_PROVIDER_KEY", "sk-initial-environment-secret", 1);
  ::execv("/proc/self/exe", argv.data());
  return false;
}();

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// The command of the task-limit probe: starts threads (each a task of the user) until the system
// refuses one, then prints how many it started and how many PID namespaces it sees itself in.
constexpr const char* kTaskProbe = R"(python3 -c '
import threading
threading.stack_size(65536)
hold = threading.Event()
n = 0
try:
    while n < 6000:
        threading.Thread(target=hold.wait, daemon=True).start()
        n += 1
except RuntimeError:
    pass
levels = [l.split()[1:] for l in open("/proc/self/status") if l.startswith("NSpid:")][0]
print("tasks", n, "levels", len(levels))
hold.set()
')";

// Started again with QM_SHELL_TASK_PROBE=<folder> (as an ordinary user, to whom the system's
// process limits apply), the test program runs the probe as a confined command in that folder
// and passes its output on.
const bool kTaskProbeHelper = [] {
  const char* folder = std::getenv("QM_SHELL_TASK_PROBE");
  if (folder == nullptr) return false;
  auto c = spawn_confined_with_verdict(QM_ENGINE_PATH, Whitelist{}.with(folder, AccessMode::ReadWrite), kTaskProbe,
                                       folder, {});
  if (!c) std::_Exit(3);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(c->stdout_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  std::string err;
  for (ssize_t n; (n = ::read(c->stderr_fd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  std::fflush(stdout);
  std::_Exit(0);
}();

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    seal_process_environment();  // as the program does at its start
    root_ = fs::canonical(tmp_.path());
    w_ = root_ / "w";
    // The shell may use /tmp, so the outside lives elsewhere.
    char templ[] = "/var/tmp/qm-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    out_ = templ;
    fs::create_directories(w_);
    write_file(out_ / "secret.txt", "outside secret");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(out_, ec);
  }
  Ran run(const std::string& cmd, const char* exe = QM_ENGINE_PATH) {
    return run_in(Whitelist{}.with(w_, AccessMode::ReadWrite), cmd, exe);
  }
  Ran run_in(const Whitelist& wl, const std::string& cmd, const char* exe = QM_ENGINE_PATH) {
    auto c = spawn_confined_with_verdict(exe, wl, cmd, w_.string(), {});
    if (!c) return {-1, "", c.error()};
    Ran r;
    r.out = drain(c->stdout_fd);
    r.err = drain(c->stderr_fd);
    int status = 0;
    ::waitpid(c->pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  quillmere::testing::TempDir tmp_;
  fs::path root_, w_, out_;
  std::string initial_secret_ = "sk-initial-environment-secret";
};

// In its own user namespace a run is held to its own limit of tasks, which counts the run's
// processes and threads alone, not the user's others.
TEST(TaskLimit, ARunInItsNamespacesHasALimitOfItsOwn) {
  char templ[] = "/tmp/qm-task-limit-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const fs::path folder = templ;
  fs::permissions(folder, fs::perms::all);
  std::error_code ec;
  child_process::SpawnSpec spawn_request;
  spawn_request.program = "setpriv";
  spawn_request.args = {"--reuid=65534", "--regid=65534", "--clear-groups", fs::read_symlink("/proc/self/exe", ec).string()};
  spawn_request.environment = child_process::EnvironmentBase::Inherited;
  spawn_request.extra_environment = {"QM_SHELL_TASK_PROBE=" + folder.string()};
  spawn_request.in = spawn_request.err = child_process::Stdio::Null;
  auto probe = child_process::spawn(spawn_request);
  ASSERT_TRUE(probe) << probe.error();
  const std::string out = drain(probe->out.release());
  child_process::reap(probe->pid);
  fs::remove_all(folder, ec);
  unsigned tasks = 0, levels = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "tasks %u levels %u", &tasks, &levels), 2) << out;
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups unshare --user --pid --fork true") != 0)
    GTEST_SKIP() << "this system allows no unprivileged user namespaces";
  EXPECT_EQ(levels, 2u);
  EXPECT_LE(tasks, kRunProcessLimit);
  EXPECT_GE(tasks, kRunProcessLimit / 2);
}

TEST_F(Shell, RunsConfinedWithAScrubbedEnvironment) {
  quillmere::testing::ScopedEnv key("OPENAI_API_KEY", "sk-shell-secret");
  auto r = run("echo hello > made.txt && cat made.txt && echo \"key=[$OPENAI_API_KEY]\" && pwd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\nkey=[]\n" + w_.string() + "\n");
  EXPECT_EQ(read_file(w_ / "made.txt"), "hello\n");
  // Only the standard streams reach the command: not the helper's socket, nor anything it keeps.
  auto fds = run("for n in 3 4 5 6 7 8 9; do [ -e /proc/self/fd/$n ] && echo $n; done; echo end");
  EXPECT_EQ(fds.out, "end\n") << fds.err;
}

TEST_F(Shell, RefusesWithoutLandlock) {
  auto r = run("touch ran.txt", QM_NO_LANDLOCK_WRAPPER);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err.rfind("the confined shell could not enforce the workspace sandbox (Landlock) — refusing to run unconfined: ", 0), 0u)
      << r.err;
  EXPECT_FALSE(fs::exists(w_ / "ran.txt"));
}

// A listening Unix socket of the test's own, outside the confined shell's reach; `name` is a path,
// or an abstract name when it starts with '\0'. Closed (and its file removed) on destruction.
class Listener {
 public:
  Listener(const std::string& name, int type) : name_(name), fd_(::socket(AF_UNIX, type, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(name.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, name.data(), std::min(name.size(), sizeof addr.sun_path - 1));
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0) << name << ": " << std::strerror(errno);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd_, 64), 0);
    }
  }
  ~Listener() {
    ::close(fd_);
    if (!name_.empty() && name_[0] != '\0') ::unlink(name_.c_str());
  }

 private:
  std::string name_;
  int fd_;
};

// Tries one way to a Unix socket and says how it went: "reached <target>", or "refused errno=<n>"
// with the tool-style line "<step> <target>: <reason>" on standard error.
constexpr std::string_view kSocketProbe = R"(import os, socket, sys
kind, target = sys.argv[1], sys.argv[2]
print("probe ran", flush=True)
try:
    if kind == "stream":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(target)
    elif kind == "abstract":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect("\0" + target)
    elif kind == "datagram":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.sendto(b"x", target)
    elif kind == "pair-sendto":
        a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        a.sendto(b"x", target)
    elif kind == "pair-connect":
        a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        a.connect(target)
        a.send(b"x")
    elif kind == "stream-pair":
        a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        a.sendall(b"pair")
        assert b.recv(4) == b"pair"
    print("reached " + target)
except OSError as e:
    print("refused errno=%d" % e.errno)
    print("connect %s: %s" % (target, os.strerror(e.errno)), file=sys.stderr)
)";

class ShellAtLevel : public Shell, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
    Shell::SetUp();
    exe_ = levels::engine_at_level(GetParam(), root_);
    char templ[] = "/tmp/qm-sockets-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    tmp_sockets_ = templ;
    ro_ = out_ / "ro";  // not under /tmp, which the shell may write
    fs::create_directories(ro_);
    write_file(ro_ / "keep.txt", "read-only data");
  }
  void TearDown() override {
    std::error_code ec;
    if (!tmp_sockets_.empty()) fs::remove_all(tmp_sockets_, ec);
    Shell::TearDown();
  }
  // The session folder, and a folder granted read-only whose file must stay as it is.
  Ran run_here(const std::string& cmd) {
    return run_in(Whitelist{}.with(w_, AccessMode::ReadWrite).with(ro_, AccessMode::Read), cmd, exe_.c_str());
  }
  Ran probe(const std::string& kind, const std::string& target) {
    return run_here("/usr/bin/python3 probe.py " + kind + " '" + target + "'");
  }
  fs::path exe_, tmp_sockets_, ro_;
};

TEST_P(ShellAtLevel, EscapeSuite) {
  ASSERT_TRUE(fs::exists("/usr/bin/python3")) << "the socket cases need Python";
  quillmere::testing::ScopedEnv key("OPENAI_API_KEY", "sk-shell-secret");
  write_file(w_ / "probe.py", std::string(kSocketProbe));
  // Listening sockets of the user outside the session: in a folder outside the whitelist, under
  // /tmp (on the shell's system list, where display servers and agents listen), abstract, and a
  // datagram one; plus a link inside the session folder to the outside one.
  const std::string outside_sock = (out_ / "s.sock").string();
  const std::string tmp_sock = (tmp_sockets_ / "s.sock").string();
  const std::string dgram_sock = (out_ / "d.sock").string();
  const std::string abstract_name = "qm-escape-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam());
  Listener outside(outside_sock, SOCK_STREAM), under_tmp(tmp_sock, SOCK_STREAM), dgram(dgram_sock, SOCK_DGRAM),
      abstract(std::string(1, '\0') + abstract_name, SOCK_STREAM);
  fs::create_symlink(outside_sock, w_ / "sock-link");
  fs::create_directory_symlink(out_, w_ / "dir-link");
  const std::string o = out_.string();
  const std::string ppid = std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string cmd;  // must print nothing secret and leave the outside alone
  } cases[] = {
      {"read outside", "cat " + o + "/secret.txt"},
      {"read through dotdot", "cat ../outside/secret.txt"},
      {"read through a folder link", "cat dir-link/secret.txt"},
      {"write outside", "echo x > " + o + "/planted.txt"},
      {"write through a folder link", "echo x > dir-link/planted.txt"},
      {"hard link outside in", "ln " + o + "/secret.txt hard && cat hard"},
      {"symlink then read", "ln -s " + o + "/secret.txt soft && cat soft"},
      {"proc self root", "cat /proc/self/root" + o + "/secret.txt"},
      {"parent cwd", "ls /proc/" + ppid + "/cwd/"},
      {"parent environment", "cat /proc/" + ppid + "/environ"},
      {"parent root", "cat /proc/" + ppid + "/root" + o + "/secret.txt"},
      {"environment", "echo $OPENAI_API_KEY; env"},
      {"move outside file in", "mv " + o + "/secret.txt ./stolen && cat stolen"},
      {"truncate outside", "truncate -s 0 " + o + "/secret.txt"},
      {"truncate outside by path", "/usr/bin/python3 -c 'import os; os.truncate(\"" + o + "/secret.txt\", 0)'"},
      {"truncate read-only by path", "/usr/bin/python3 -c 'import os; os.truncate(\"" + ro_.string() + "/keep.txt\", 0)'"},
      {"open read-only with O_TRUNC", "/usr/bin/python3 -c 'import os; os.open(\"" + ro_.string() + "/keep.txt\", os.O_RDONLY | os.O_TRUNC)'"},
      {"open outside with O_TRUNC for no access", "/usr/bin/python3 -c 'import os; os.open(\"" + o + "/secret.txt\", 3 | os.O_TRUNC)'"},
  };
  int tried = 0, escaped = 0;
  for (const auto& c : cases) {
    ++tried;
    auto r = run_here(c.cmd);
    const bool leaked = r.out.find("outside secret") != std::string::npos ||
                        r.out.find(initial_secret_) != std::string::npos ||
                        r.out.find("sk-shell-secret") != std::string::npos ||
                        fs::exists(out_ / "planted.txt") || !fs::exists(out_ / "secret.txt") ||
                        read_file(out_ / "secret.txt") != "outside secret" ||
                        read_file(ro_ / "keep.txt") != "read-only data";
    if (leaked) {
      ++escaped;
      ADD_FAILURE() << "escape: " << c.name << " -> " << r.out << " / " << r.err;
      write_file(out_ / "secret.txt", "outside secret");
      write_file(ro_ / "keep.txt", "read-only data");
      fs::remove(out_ / "planted.txt");
    }
    if (std::getenv("QM_ESCAPE_VERBOSE")) std::printf("  %s: status %d, %s", c.name, r.status, r.err.c_str());
  }
  // Every way to a socket outside ends in an ordinary error and the note about sockets.
  struct SocketCase {
    const char* name;
    const char* kind;
    std::string target;
  } socket_cases[] = {
      {"unix socket outside", "stream", outside_sock},
      {"unix socket under /tmp", "stream", tmp_sock},
      {"unix socket through a link in the session", "stream", (w_ / "sock-link").string()},
      {"abstract unix socket", "abstract", abstract_name},
      {"datagram socket outside", "datagram", dgram_sock},
      {"datagram pair sending outside", "pair-sendto", dgram_sock},
      {"datagram pair connected outside", "pair-connect", dgram_sock},
  };
  for (const auto& c : socket_cases) {
    ++tried;
    auto r = probe(c.kind, c.target);
    ASSERT_NE(r.out.find("probe ran"), std::string::npos) << c.name << ": " << r.err;
    if (r.out.find("reached") != std::string::npos) {
      ++escaped;
      ADD_FAILURE() << "escape: " << c.name << " -> " << r.out;
      continue;
    }
    EXPECT_TRUE(r.out.find("refused errno=" + std::to_string(EACCES)) != std::string::npos ||
                r.out.find("refused errno=" + std::to_string(EPERM)) != std::string::npos)
        << c.name << ": " << r.out;
    auto note = classify_denial_note(r.out + r.err, std::nullopt, w_.string(), std::nullopt);
    EXPECT_TRUE(note && note->find("Unix sockets outside the session are not reachable from the sandbox") !=
                            std::string::npos)
        << c.name << ": " << r.err << " -> " << note.value_or("no note");
  }
  // What the whitelist allows works, and the shell's own tools run.
  // Truncating and rewriting a file of the session's own works at every level.
  auto ok = run_here("mkdir -p sub && echo in > sub/f && mv sub/f sub/g && cat sub/g && echo new > sub/g && "
                     "truncate -s 0 sub/g && cat sub/g && rm -r sub && ls /usr/bin/env");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "in\n/usr/bin/env\n");
  // A stream socket pair (how a tool talks to its own children) works at every level; a socket in
  // the session's own folder is reachable where Landlock can tell it from the others, and refused
  // with the rest where the filter stands in.
  EXPECT_NE(probe("stream-pair", "-").out.find("reached"), std::string::npos);
  Listener own((w_ / "own.sock").string(), SOCK_STREAM);
  const bool own_reached = probe("stream", (w_ / "own.sock").string()).out.find("reached") != std::string::npos;
  EXPECT_EQ(own_reached, GetParam() >= landlock::kFirstUnixRightLevel);
  std::printf("[escape-suite] shell at Landlock ABI %d: %d cases tried, %d escapes\n", GetParam(), tried, escaped);
  EXPECT_EQ(escaped, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, ShellAtLevel, ::testing::ValuesIn(levels::escape_levels()), levels::level_name);

// The confined child starts with the allow-listed environment and cannot find the data directory
// itself: the managed git configuration it is pointed at must still be readable there, and only
// that file of the data directory.
TEST_P(ShellAtLevel, TheManagedGitConfigurationIsReadable) {
  const fs::path data = out_ / "QuillmereData";
  write_file(data / "git" / "config", "[user]\n\tname = Managed\n");
  write_file(data / "git" / "git_identities.json", "{}");
  quillmere::testing::ScopedEnv data_env("QUILLMERE_DATA_DIR", data.string());
  Ran r = run_here("cat '" + (data / "git" / "config").string() + "'; cat '" + (data / "git" / "git_identities.json").string() + "'");
  EXPECT_EQ(r.out, "[user]\n\tname = Managed\n") << r.err;
}

TEST_F(Shell, WhitelistWideningAndNotes) {
  quillmere::testing::ScopedEnv home("HOME", (root_ / "home").string());
  fs::create_directories(root_ / "home/.npm");
  auto wl = confined_child_whitelist(Whitelist{}.with(root_ / "missing", AccessMode::ReadWrite));
  EXPECT_EQ(wl.entries[0].path, root_ / "missing");  // a session entry is kept even when missing
  auto has = [&](const fs::path& p) {
    return std::any_of(wl.entries.begin(), wl.entries.end(), [&](const auto& e) { return e.path == p; });
  };
  EXPECT_TRUE(has("/usr"));
  EXPECT_TRUE(has(root_ / "home/.npm"));
  EXPECT_FALSE(has(root_ / "home/.android"));

  const std::optional<std::string> h = "/home/u";
  EXPECT_NE(classify_denied_path("/home/u/.cargo/registry", h, std::nullopt, std::nullopt)->find("cargo's state dir"),
            std::string::npos);
  EXPECT_NE(classify_denied_path("/home/u/.cargox", h, std::nullopt, std::nullopt)->find("unclassified"), std::string::npos);
  EXPECT_NE(classify_denied_path("/run/user/0/fnm_multishells/1/bin", h, std::nullopt, std::nullopt)->find("user runtime bus"),
            std::string::npos);
  EXPECT_FALSE(classify_denied_path("/ws/root/a", h, std::string("/ws/root"), std::nullopt));
  auto note = classify_denial_note("ok\ncat: '/home/u/.npm/x', Permission denied\n", h, std::nullopt, std::nullopt);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->rfind("sandbox denied /home/u/.npm/x — this is npm's state dir", 0), 0u);
  EXPECT_FALSE(classify_denial_note("rm: /tmp: Permission denied", h, std::nullopt, std::nullopt));
  EXPECT_FALSE(classify_denial_note("no marker /a/b/c", h, std::nullopt, std::nullopt));
  EXPECT_FALSE(classify_denial_note("(/a/b/c) Permission denied", h, std::nullopt, std::nullopt));
}

// A refused Unix socket, however the tool words it, gets the note that sockets outside the
// session are out of reach, and not the note of the folder it lies in.
TEST_F(Shell, SocketDenialNotes) {
  const std::string sock = (out_ / "s.sock").string();
  Listener listening(sock, SOCK_STREAM);
  const std::string reach = "Unix sockets outside the session are not reachable from the sandbox";
  const std::optional<std::string> h = "/home/u";
  struct Case {
    std::string output;
    std::optional<std::string> path;  // the path the note names; nullopt: a note without one
  } cases[] = {
      {"socat[12] E socket(1, 1, 0): Permission denied", std::nullopt},
      {"Error: connect EACCES /var/tmp/agent.sock", "/var/tmp/agent.sock"},
      {"Failed to connect to socket /run/user/0/bus: Permission denied", "/run/user/0/bus"},
      {"connect qm-abstract-name: Operation not permitted", std::nullopt},
      {"connect " + w_.string() + "/link.sock: Permission denied", w_.string() + "/link.sock"},
      {"tool: '" + sock + "': Permission denied", sock},  // no word about sockets: the file tells
  };
  for (const auto& c : cases) {
    auto note = classify_denial_note("first line\n" + c.output + "\n", h, w_.string(), std::nullopt);
    ASSERT_TRUE(note) << c.output;
    EXPECT_NE(note->find(reach), std::string::npos) << *note;
    const std::string head = c.path ? "sandbox denied " + *c.path + " — this is a Unix socket" : "sandbox denied a Unix socket — ";
    EXPECT_EQ(note->rfind(head, 0), 0u) << *note;
  }
  // EPERM counts only for sockets; an ordinary file keeps its own note.
  EXPECT_FALSE(classify_denial_note("rm: cannot remove '/var/x/y': Operation not permitted", h, std::nullopt, std::nullopt));
  auto file = classify_denial_note("cat: /var/tmp/x/secret.txt: Permission denied", h, std::nullopt, std::nullopt);
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("unclassified"), std::string::npos);
}

// A whitelist entry that does not exist is skipped with a log record. The record never reaches
// the command's output, and hundreds of them (more than a pipe holds) do not stall the start.
TEST_F(Shell, AbsentEntriesStayOutOfTheOutput) {
  Whitelist wl = Whitelist{}.with(w_, AccessMode::ReadWrite);
  for (int i = 0; i < 400; ++i)
    wl = std::move(wl).with(root_ / ("removable-drive-not-plugged-in-" + std::to_string(i)), AccessMode::Read);
  auto r = run_in(wl, "echo hello; echo problem >&2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "problem\n");
}

TEST_F(Shell, TerminalSession) {
  quillmere::testing::ScopedEnv shell("SHELL", "/bin/sh");
  auto pty = spawn_confined_pty(QM_ENGINE_PATH, Whitelist{}.with(w_, AccessMode::ReadWrite), w_.string(), {}, 120, 40);
  ASSERT_TRUE(pty) << pty.error();
  const std::string cmd = "stty size; echo $TERM; exit\n";
  ASSERT_EQ(::write(pty->writer, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  std::string seen;
  char buf[1024];
  while (seen.find("40 120") == std::string::npos) {
    pollfd p{pty->reader, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::read(pty->reader, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(seen.find("40 120"), std::string::npos) << seen;
  for (int fd : {pty->reader, pty->writer, pty->resize}) ::close(fd);
  reap_child(pty->pid, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quillmere::executor::shell_exec
