// A home of the test's own that OpenSSH really reads, and a real sshd on a loopback port that
// greets an authenticated key the way a forge does ("Hi <user>! ...") and then hangs up.
//
// ssh takes ~ from the passwd entry, so each case binds its temporary home over that folder
// (the program runs in a mount namespace of its own, see main.cpp) and sets HOME to it as well.
// sshd needs real root for its privilege separation; where the program is not root (or the
// namespace could not be made) the cases that need it are skipped with the reason.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "git_identity/captured_run.h"
#include "support/temp_dir.h"

namespace quillmere::ssh_identity::testing_support {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

inline bool in_test_namespace() { return std::getenv("QM_SSH_TEST_NAMESPACE") != nullptr; }

inline std::string passwd_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

inline std::string login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_name ? pw->pw_name : "root";
}

inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline void keygen(const fs::path& key) {
  auto run = git_identity::run_captured("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "test@key", "-f", key.string()});
  ASSERT_TRUE(run && run->code == 0) << (run ? run->err : run.error());
}

// "SHA256:..." of a public key file.
inline std::string fingerprint(const fs::path& pub) {
  auto run = git_identity::run_captured("ssh-keygen", {"-l", "-f", pub.string()});
  if (!run || run->code != 0) return "";
  const std::string& line = run->out;
  const size_t a = line.find(' ');
  const size_t b = line.find(' ', a + 1);
  return line.substr(a + 1, b - a - 1);
}

// The sshd of one test suite: its own host key, one authorised key, a forced greeting.
class LoopbackSshd {
 public:
  LoopbackSshd() {
    dir_ = root_.path();
    keygen(dir_ / "host_key");
    keygen(dir_ / "good_key");
    keygen(dir_ / "wrong_key");
    fs::copy_file(dir_ / "good_key.pub", dir_ / "authorized_keys");
    port_ = free_port();
    write_file(dir_ / "sshd_config",
               "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + (dir_ / "host_key").string() +
                   "\nAuthorizedKeysFile " + (dir_ / "authorized_keys").string() +
                   "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                   "PermitRootLogin prohibit-password\nPidFile " + (dir_ / "sshd.pid").string() +
                   "\nForceCommand echo \"Hi tester! You've successfully authenticated, but this forge does not "
                   "provide shell access.\"\n");
    std::error_code ec;
    if (::geteuid() != 0) {
      why_not_ = "sshd's privilege separation needs real root";
      return;
    }
    fs::create_directories("/run/sshd", ec);
    auto run = git_identity::run_captured("/usr/sbin/sshd", {"-f", (dir_ / "sshd_config").string(), "-E", (dir_ / "sshd.log").string()});
    if (!run || run->code != 0) {
      why_not_ = "sshd did not start: " + (run ? run->err + read_log() : run.error());
      return;
    }
    for (int i = 0; i < 100 && !fs::exists(dir_ / "sshd.pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(dir_ / "sshd.pid")) why_not_ = "sshd wrote no pid file: " + read_log();
  }
  ~LoopbackSshd() {
    if (fs::exists(dir_ / "sshd.pid")) {
      const pid_t pid = std::stoi(read_file(dir_ / "sshd.pid"));
      ::kill(pid, SIGTERM);
    }
  }
  const std::optional<std::string>& why_not() const { return why_not_; }
  std::uint16_t port() const { return port_; }
  fs::path key(const char* name) const { return dir_ / name; }
  std::string host_fingerprint() const { return fingerprint(dir_ / "host_key.pub"); }
  std::string read_log() const { return fs::exists(dir_ / "sshd.log") ? read_file(dir_ / "sshd.log") : ""; }

 private:
  quillmere::testing::TempDir root_;
  fs::path dir_;
  std::uint16_t port_ = 0;
  std::optional<std::string> why_not_;
};

// A fresh home bound over the passwd home for one case.
class SshHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_test_namespace()) GTEST_SKIP() << "not in a mount namespace of its own";
    home_ = fs::canonical(tmp_.path()) / "home";
    fs::create_directories(home_ / ".ssh");
    fs::permissions(home_ / ".ssh", fs::perms::owner_all);
    target_ = passwd_home();
    ASSERT_FALSE(target_.empty());
    ASSERT_EQ(::mount(home_.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    bound_ = true;
    home_env_.emplace("HOME", home_.string());
  }
  void TearDown() override {
    if (bound_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // A Host block for the loopback server under `alias`, with `key`.
  std::string loopback_block(const std::string& alias, const LoopbackSshd& sshd, const fs::path& key,
                             std::optional<std::uint16_t> port = std::nullopt) const {
    return "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port.value_or(sshd.port())) +
           "\n  User " + login_name() + "\n  IdentityFile " + key.string() + "\n  IdentitiesOnly yes\n";
  }

  quillmere::testing::TempDir tmp_;
  fs::path home_;
  std::string target_;
  bool bound_ = false;
  std::optional<quillmere::testing::ScopedEnv> home_env_;
};

}  // namespace quillmere::ssh_identity::testing_support
