// A real headless sway for one test: one headless output, run as the user nobody when the tests
// run as root (sway refuses root), with its own runtime folder; while the fixture lives its
// Wayland socket is this process's display and its IPC socket is SWAYSOCK. Test windows come from
// the tests' small Wayland application (QM_WL_TEST_WINDOW), screenshots from grim.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process/spawn.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// Starts a compositor for each test, waits until it can be reached, and gives the test ways to
// open windows, send commands and read pixels back. SetUp must succeed first: it finds the two
// socket names that the later calls pass to their child processes through extra_ and SWAYSOCK.
// Windows stay open after open_window returns and are stopped in TearDown, while swaymsg and
// screenshot each run one short-lived client and turn its exit status into their result.
class SwayDesktop : public ::testing::Test {
 protected:
  // Polls every 25 ms, so the default 400 tries give about ten seconds, then asks once more after
  // the last sleep.
  template <class F>
  static bool soon(F ready, int tries = 400) {
    for (int i = 0; i < tries; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return ready();
  }

  void SetUp() override {
    runtime_ = dir_.path() / "run";
    std::filesystem::create_directories(runtime_);
    write_file(dir_.path() / "config", "output * bg #000000 solid_color\ndefault_border none\n");
    child_process::SpawnSpec launch;
    if (::geteuid() == 0) {
      // The user sway runs as must own the runtime folder to create its sockets there, and needs
      // 0755 on the parent to pass through it and read the config.
      ASSERT_EQ(::chown(runtime_.c_str(), 65534, 65534), 0);
      ::chmod(dir_.path().c_str(), 0755);
      launch.program = "setpriv";
      launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", (dir_.path() / "config").string()};
    } else {
      launch.program = "sway";
      launch.args = {"-c", (dir_.path() / "config").string()};
    }
    ::chmod(runtime_.c_str(), 0700);
    // Sway gets only the variables listed here, so a desktop session around the tests cannot steer
    // its choice of backend or runtime folder.
    launch.environment = child_process::EnvironmentBase::Empty;
    launch.extra_environment = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_.string(), "WLR_BACKENDS=headless",
                                "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "HOME=" + dir_.path().string()};
    launch.in = launch.out = launch.err = child_process::Stdio::Null;
    auto sway = child_process::spawn(launch);
    ASSERT_TRUE(sway) << sway.error();
    sway_pid_ = sway->pid;
    std::string socket, ipc;
    // The socket names are not known beforehand, so the folder is scanned until both appear. The
    // "wayland-" prefix also matches the lock file beside the socket, which must be passed over.
    ASSERT_TRUE(soon([&] {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(runtime_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket = name;
        if (name.starts_with("sway-ipc.")) ipc = it->path().string();
      }
      return !socket.empty() && !ipc.empty();
    })) << "sway made no Wayland or IPC socket";
    runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.string());
    display_env_.emplace("WAYLAND_DISPLAY", socket);
    swaysock_env_.emplace("SWAYSOCK", ipc);
    extra_ = {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=" + socket};
  }
  void TearDown() override {
    // Clients go before the compositor they are connected to. GoogleTest calls TearDown even after
    // a fatal failure in SetUp, hence the check on sway_pid_ below.
    for (pid_t pid : windows_) child_process::stop_group(pid, std::chrono::milliseconds(500));
    if (sway_pid_ > 0) child_process::stop_group(sway_pid_, std::chrono::milliseconds(1000));
  }
  pid_t open_window(const std::string& title, const std::string& app_id) {
    child_process::SpawnSpec plan{.program = QM_WL_TEST_WINDOW, .args = {title, app_id}};
    plan.extra_environment = extra_;
    plan.in = plan.err = child_process::Stdio::Null;
    auto child = child_process::spawn(plan);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return -1;
    // Recorded before the wait below, so TearDown stops the window even if it never reports itself
    // mapped.
    windows_.push_back(child->pid);
    EXPECT_EQ(read_pipe_line(child->out.get()), "mapped") << title;
    return child->pid;
  }
  // A sway command through its own client, e.g. "move position 100 80".
  bool swaymsg(const std::string& command) {
    child_process::SpawnSpec plan{.program = "swaymsg", .args = {command}};
    plan.extra_environment = extra_;
    plan.extra_environment.push_back("SWAYSOCK=" + std::string(std::getenv("SWAYSOCK")));
    plan.in = plan.out = plan.err = child_process::Stdio::Null;
    auto child = child_process::spawn(plan);
    if (!child) return false;
    const auto status = child_process::reap(child->pid);
    // An exit by signal counts as failure, just like a nonzero status.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  // What the compositor shows, read back with grim: rows of red-green-blue bytes.
  struct Screen {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // Three bytes a pixel, row after row: with width 100, (5, 2) starts at (2 * 100 + 5) * 3 =
    // 615. There is no bounds check, so x and y must lie inside the screen.
    std::array<std::uint8_t, 3> at(int x, int y) const {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
  };
  std::optional<Screen> screenshot(const std::filesystem::path& ppm) {
    child_process::SpawnSpec plan{.program = "grim", .args = {"-t", "ppm", ppm.string()}};
    plan.extra_environment = extra_;
    plan.in = plan.out = plan.err = child_process::Stdio::Null;
    auto child = child_process::spawn(plan);
    if (!child) return std::nullopt;
    const auto status = child_process::reap(child->pid);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Screen s;
    in >> magic >> s.width >> s.height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace with
    // >> could swallow pixel bytes that happen to have such values.
    in.get();
    // A maxval of 255 means one byte per sample, which the buffer size below relies on.
    if (magic != "P6" || maxval != 255 || s.width <= 0 || s.height <= 0) return std::nullopt;
    s.rgb.resize(static_cast<std::size_t>(s.width) * s.height * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    // A file shorter than its header promises sets the stream's fail state and gives no screen.
    if (!in) return std::nullopt;
    return s;
  }

  TempDir dir_;
  std::filesystem::path runtime_;
  pid_t sway_pid_ = -1;
  std::vector<pid_t> windows_;
  std::optional<ScopedEnv> runtime_env_, display_env_, swaysock_env_;
  std::vector<std::string> extra_;
};

}  // namespace quillmere::testing
