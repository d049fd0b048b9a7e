// A private D-Bus session bus for one test: a dbus-daemon listening in the test's folder, whose
// policy lets any client own any name and see any message, with DBUS_SESSION_BUS_ADDRESS pointing
// at it while the object lives. The test links the child_process module.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_process/spawn.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// One line from a child's pipe, without its newline.
inline std::string read_pipe_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

class PrivateSessionBus {
 public:
  // The address is empty (and the test has failed) when the daemon could not start.
  explicit PrivateSessionBus(const std::filesystem::path& dir) {
    const std::filesystem::path conf = dir / "session.conf";
    write_file(conf, fmt::format("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><keep_umask/><listen>unix:dir={}</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n",
                                 dir.string()));
    child_process::SpawnSpec bus{.program = "dbus-daemon",
                                 .args = {"--nofork", "--print-address=1", "--config-file=" + conf.string()}};
    bus.in = bus.err = child_process::Stdio::Null;
    auto daemon = child_process::spawn(bus);
    if (!daemon) {
      ADD_FAILURE() << "dbus-daemon: " << daemon.error();
      return;
    }
    pid_ = daemon->pid;
    address_ = read_pipe_line(daemon->out.get());
    if (address_.empty()) {
      ADD_FAILURE() << "dbus-daemon printed no address";
      return;
    }
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) child_process::stop_group(pid_, std::chrono::milliseconds(500));
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::optional<ScopedEnv> env_;
};

}  // namespace quillmere::testing
