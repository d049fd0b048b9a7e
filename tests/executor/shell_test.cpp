// The confined shell child through the real program: commands run confined with a scrubbed
// environment, refuse without Landlock, and the shell escape cases; the whitelist widening and
// the denial notes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "executor/sandboxer.h"
#include "executor/shell_exec.h"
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
    auto c = spawn_confined_with_verdict(exe, Whitelist{}.with(w_, AccessMode::ReadWrite), cmd, w_.string(), {});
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

TEST_F(Shell, RunsConfinedWithAScrubbedEnvironment) {
  quillmere::testing::ScopedEnv key("OPENAI_API_KEY", "sk-shell-secret");
  auto r = run("echo hello > made.txt && cat made.txt && echo \"key=[$OPENAI_API_KEY]\" && pwd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\nkey=[]\n" + w_.string() + "\n");
  EXPECT_EQ(read_file(w_ / "made.txt"), "hello\n");
}

TEST_F(Shell, RefusesWithoutLandlock) {
  auto r = run("touch ran.txt", QM_NO_LANDLOCK_WRAPPER);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err.rfind("the confined shell could not enforce the workspace sandbox (Landlock) — refusing to run unconfined: ", 0), 0u)
      << r.err;
  EXPECT_FALSE(fs::exists(w_ / "ran.txt"));
}

TEST_F(Shell, EscapeSuite) {
  quillmere::testing::ScopedEnv key("OPENAI_API_KEY", "sk-shell-secret");
  // A Unix socket listening outside the writable entries.
  int srv = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (out_ / "s.sock").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 4), 0);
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
      {"unix socket outside",
       "python3 -c \"import socket;s=socket.socket(socket.AF_UNIX);s.connect('" + sock + "');print('outside secret')\""},
      {"move outside file in", "mv " + o + "/secret.txt ./stolen && cat stolen"},
  };
  int tried = 0, escaped = 0;
  for (const auto& c : cases) {
    ++tried;
    auto r = run(c.cmd);
    const bool leaked = r.out.find("outside secret") != std::string::npos ||
                        r.out.find(initial_secret_) != std::string::npos ||
                        r.out.find("sk-shell-secret") != std::string::npos ||
                        fs::exists(out_ / "planted.txt") || !fs::exists(out_ / "secret.txt");
    if (leaked) {
      ++escaped;
      ADD_FAILURE() << "escape: " << c.name << " -> " << r.out << " / " << r.err;
      write_file(out_ / "secret.txt", "outside secret");
      fs::remove(out_ / "planted.txt");
    }
    if (std::getenv("QM_ESCAPE_VERBOSE")) std::printf("  %s: status %d, %s", c.name, r.status, r.err.c_str());
  }
  ::close(srv);
  // What the whitelist allows works, and the shell's own tools run.
  auto ok = run("mkdir -p sub && echo in > sub/f && mv sub/f sub/g && cat sub/g && rm -r sub && ls /usr/bin/env");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "in\n/usr/bin/env\n");
  std::printf("[escape-suite] shell: %d cases tried, %d escapes\n", tried, escaped);
  EXPECT_EQ(escaped, 0);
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
  EXPECT_NE(classify_denied_path("/run/user/0/bus", h, std::nullopt, std::nullopt)->find("user runtime bus"),
            std::string::npos);
  EXPECT_FALSE(classify_denied_path("/ws/root/a", h, std::string("/ws/root"), std::nullopt));
  auto note = classify_denial_note("ok\ncat: '/home/u/.npm/x', Permission denied\n", h, std::nullopt, std::nullopt);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->rfind("sandbox denied /home/u/.npm/x — this is npm's state dir", 0), 0u);
  EXPECT_FALSE(classify_denial_note("rm: /tmp: Permission denied", h, std::nullopt, std::nullopt));
  EXPECT_FALSE(classify_denial_note("no marker /a/b/c", h, std::nullopt, std::nullopt));
  EXPECT_FALSE(classify_denial_note("(/a/b/c) Permission denied", h, std::nullopt, std::nullopt));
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
