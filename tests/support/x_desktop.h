// A real X desktop for one test suite: Xvfb with the openbox window manager, test windows of a small
// test application (QM_X_TEST_WINDOW), and the raw property writes and window-manager requests the
// tests need. A suite with another screen size hides SetUpTestSuite with one that calls start().
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "child_process/spawn.h"
#include "support/private_session_bus.h"

namespace quillmere::testing {

template <class F>
bool eventually(F ready, int tries = 400) {
  for (int i = 0; i < tries; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ready();
}

// One connection of the test's own, for reading the manager's lists and writing properties.
class XTestConnection {
 public:
  XTestConnection() : c_(xcb_connect(nullptr, nullptr)) {}
  ~XTestConnection() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
  }
  std::vector<std::uint32_t> cardinals(xcb_window_t w, const char* property) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_ATOM_ANY, 0, 8192), nullptr);
    std::vector<std::uint32_t> out;
    if (r && r->format == 32) {
      auto* d = static_cast<std::uint32_t*>(xcb_get_property_value(r));
      out.assign(d, d + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }
  void set_bytes(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& bytes) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(bytes.size()),
                        bytes.data());
    sync();
  }
  void remove(xcb_window_t w, xcb_atom_t property) {
    xcb_delete_property(c_, w, property);
    sync();
  }
  // Asks the window manager to move the window to a desktop (0xFFFFFFFF: all of them).
  void request_desktop(xcb_window_t w, std::uint32_t desktop) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w;
    m.type = atom("_NET_WM_DESKTOP");
    m.data.data32[0] = desktop;
    m.data.data32[1] = 2;
    xcb_send_event(c_, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* get() { return c_; }

 private:
  xcb_connection_t* c_;
};

class XDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start("1280x800x24"); }
  // Xvfb with one screen of this size (e.g. "1024x768x24"), and openbox managing it.
  static void start(const char* screen) {
    child_process::SpawnSpec x;
    x.program = "Xvfb";
    x.args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
    x.in = child_process::Stdio::Null;
    x.err = child_process::Stdio::Null;
    auto xvfb = child_process::spawn(x);
    ASSERT_TRUE(xvfb) << xvfb.error();
    xvfb_pid_ = xvfb->pid;
    const std::string number = read_pipe_line(xvfb->out.get());
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Now and then openbox starts without ever taking the display (it prints nothing and stays):
    // such a start is stopped and made again.
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      if (wm_pid_ > 0) child_process::stop_group(wm_pid_, std::chrono::milliseconds(500));
      child_process::SpawnSpec wm;
      wm.program = "openbox";
      wm.args = {"--sm-disable"};
      wm.extra_environment = {"DISPLAY=" + display_};
      wm.in = wm.out = wm.err = child_process::Stdio::Null;
      auto openbox = child_process::spawn(wm);
      ASSERT_TRUE(openbox) << openbox.error();
      wm_pid_ = openbox->pid;
      up = eventually(
          [] {
            XTestConnection x;
            return x.ok() && x.cardinals(x.root(), "_NET_SUPPORTING_WM_CHECK").size() == 1;
          },
          200);
    }
    ASSERT_TRUE(up) << "openbox did not come up";
    // The manager announces itself before it manages windows: probe windows are opened until one
    // shows in the client list.
    bool managed = false;
    for (int i = 0; i < 20 && !managed; ++i) {
      auto probe = open_window_raw({"probe", "Probe", "probe"});
      managed = probe && eventually([&] { return listed(*probe); }, 80);
      if (probe) close_window(*probe);
    }
    ASSERT_TRUE(managed) << "openbox manages no window";
    // A probe that was listed only after its wait ran out is closed all the same; the tests
    // start on a desktop without any (a busy manager may list and unlist one late).
    ASSERT_TRUE(eventually(
        [] {
          XTestConnection x;
          return x.cardinals(x.root(), "_NET_CLIENT_LIST").empty();
        },
        800))
        << "a probe window stayed listed";
  }
  static void TearDownTestSuite() {
    for (auto& [window, pid] : windows_) ::kill(pid, SIGKILL);
    for (auto& t : reapers_) t.join();
    reapers_.clear();
    windows_.clear();
    if (wm_pid_ > 0) child_process::stop_group(wm_pid_, std::chrono::milliseconds(1000));
    if (xvfb_pid_ > 0) child_process::stop_group(xvfb_pid_, std::chrono::milliseconds(1000));
    wm_pid_ = xvfb_pid_ = -1;
    display_.clear();
    ::unsetenv("DISPLAY");
  }
  void SetUp() override {
    ASSERT_FALSE(display_.empty()) << "the test X server did not start";
    ASSERT_GT(wm_pid_, 0) << "the window manager did not start";
  }
  void TearDown() override {
    for (auto& [window, pid] : std::vector(windows_)) close_window(window);
    eventually([] {
      XTestConnection x;
      return x.cardinals(x.root(), "_NET_CLIENT_LIST").empty();
    });
  }

  static bool listed(xcb_window_t window) {
    XTestConnection x;
    const auto clients = x.cardinals(x.root(), "_NET_CLIENT_LIST");
    return std::find(clients.begin(), clients.end(), window) != clients.end();
  }

  // Starts the test application: {instance, class, title}; its window id once it is managed.
  static std::optional<xcb_window_t> open_window_raw(std::vector<std::string> args) {
    child_process::SpawnSpec plan;
    plan.program = QM_X_TEST_WINDOW;
    plan.args = std::move(args);
    plan.extra_environment = {"DISPLAY=" + display_};
    plan.in = plan.err = child_process::Stdio::Null;
    auto child = child_process::spawn(plan);
    if (!child) return std::nullopt;
    const std::string id = read_pipe_line(child->out.get());
    reapers_.emplace_back([pid = child->pid] { child_process::reap(pid); });
    if (id.empty()) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(std::strtoul(id.c_str(), nullptr, 10));
    windows_.emplace_back(window, child->pid);
    return window;
  }
  static xcb_window_t open_window(const std::string& instance, const std::string& title) {
    auto window = open_window_raw({instance, instance, title});
    EXPECT_TRUE(window && eventually([&] { return listed(*window); })) << title;
    return window.value_or(0);
  }
  static void close_window(xcb_window_t window) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == window; });
    if (it == windows_.end()) return;
    ::kill(it->second, SIGTERM);
    windows_.erase(it);
    eventually([&] { return !listed(window); });
  }
  // Activates the window (focus and _NET_ACTIVE_WINDOW) and raises it.
  static void activate_and_raise(xcb_window_t w) {
    ASSERT_EQ(xdotool({"windowactivate", "--sync", std::to_string(w)}), 0);
    ASSERT_EQ(xdotool({"windowraise", std::to_string(w)}), 0);
    ASSERT_TRUE(eventually([&] {
      XTestConnection x;
      auto active = x.cardinals(x.root(), "_NET_ACTIVE_WINDOW");
      return !active.empty() && active[0] == w;
    }));
  }
  // Runs xdotool with these arguments; its exit code.
  static int xdotool(std::vector<std::string> args) {
    child_process::SpawnSpec plan;
    plan.program = "xdotool";
    plan.args = std::move(args);
    plan.extra_environment = {"DISPLAY=" + display_};
    plan.in = plan.out = plan.err = child_process::Stdio::Null;
    auto child = child_process::spawn(plan);
    if (!child) return -1;
    const auto status = child_process::reap(child->pid);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  static inline std::string display_;
  static inline pid_t xvfb_pid_ = -1, wm_pid_ = -1;
  static inline std::vector<std::pair<xcb_window_t, pid_t>> windows_;
  static inline std::vector<std::thread> reapers_;
};

}  // namespace quillmere::testing
