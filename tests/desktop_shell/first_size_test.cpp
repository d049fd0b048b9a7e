// The real quillmere-engine on a bare X display (the test runs under xvfb-run, no window manager):
// the main window is mapped at the size and place the start gives it and keeps them until the
// boot has ended, for a first run (the onboarding wizard's size, centred) and for an account that
// finished onboarding (its tile, on the right of the screen). The X server reports every top-level
// window's geometry to the root window's structure watch, so what is checked is what users see.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/auth_store.h"
#include "support/temp_dir.h"

// Last: Xlib defines macros (Status, None) that the headers above use as names.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

struct Watched {
  std::optional<Geometry> at_map;     // the main window's geometry when it was mapped
  std::vector<Geometry> while_mapped;  // every geometry it had from then on, in order
};

// Starts the engine and watches its top-level window until the boot has ended and the window has
// been left alone for two seconds (or 90 seconds pass).
Watched watch_start(const fs::path& log) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    ADD_FAILURE() << "no X display";
    return {};
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(QM_ENGINE_PATH), nullptr};
  if (posix_spawn(&pid, QM_ENGINE_PATH, nullptr, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "cannot start " << QM_ENGINE_PATH;
    XCloseDisplay(display);
    return {};
  }

  using Clock = std::chrono::steady_clock;
  std::map<Window, Geometry> known;
  Window main = 0;
  Watched seen;
  auto last_change = Clock::now();
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  bool up = false;
  while (Clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify && !event.xcreatewindow.override_redirect) {
        const auto& c = event.xcreatewindow;
        known[c.window] = {c.x, c.y, c.width, c.height};
      } else if (event.type == ConfigureNotify) {
        const auto& c = event.xconfigure;
        known[c.window] = {c.x, c.y, c.width, c.height};
        if (c.window == main) {
          seen.while_mapped.push_back(known[c.window]);
          last_change = Clock::now();
        }
      } else if (event.type == MapNotify && main == 0 && !event.xmap.override_redirect &&
                 known.contains(event.xmap.window)) {
        main = event.xmap.window;
        seen.at_map = known[main];
        seen.while_mapped.push_back(*seen.at_map);
        last_change = Clock::now();
      }
    }
    if (!up && fs::exists(log)) up = read_file(log).find("boot timing: the back end is up") != std::string::npos;
    if (up && main != 0 && Clock::now() - last_change > std::chrono::seconds(2)) break;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&p, 1, 100);
  }
  EXPECT_TRUE(up) << "the boot did not end within 90 s";
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  XCloseDisplay(display);
  return seen;
}

TEST(FirstWindowSize, TheWindowShowsAtItsStartSizeAndPlaceAndKeepsThem) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  constexpr int kScreenWidth = 1280;  // xvfb-run's screen in CMakeLists.txt
  const struct {
    const char* name;
    bool onboarded;
    std::function<bool(const Geometry&)> placed;
  } cases[] = {
      // The wizard's 1248 x 900, centred on the 1280 x 1200 screen.
      {"a first run", false, [](const Geometry& g) { return g == Geometry{16, 150, 1248, 900}; }},
      // The hub's tile is the right third of the screen.
      {"an onboarded account", true, [](const Geometry& g) { return g.x > kScreenWidth / 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv no_data_env("QUILLMERE_DATA_DIR", std::nullopt);
    ScopedEnv no_xdg_data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv no_xdg_config("XDG_CONFIG_HOME", std::nullopt);
    const fs::path app_data = home.path() / ".local/share/local.quillmere.app";
    if (c.onboarded) {
      fs::create_directories(app_data / "QuillmereData");
      quillmere::crypto::AuthStore auth;
      auth.username = "ada";
      auth.password_hash = "h";
      auth.key_salt = "s";
      auth.onboarding_complete = true;
      ASSERT_TRUE(quillmere::crypto::write_auth(app_data / "QuillmereData", auth));
    }
    const Watched seen = watch_start(app_data / "logs" / "Quillmere.log");
    ASSERT_TRUE(seen.at_map) << "the window was never mapped";
    const Geometry last = seen.while_mapped.back();
    EXPECT_TRUE(c.placed(last)) << "the window ended at " << last;
    // Never another size or place once on screen.
    for (const Geometry& g : seen.while_mapped) EXPECT_EQ(g, *seen.at_map) << "mapped at " << *seen.at_map;
  }
}

}  // namespace
