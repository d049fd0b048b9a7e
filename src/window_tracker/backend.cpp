#include "window_tracker/backend.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <glib.h>

#include "app/event_catalog.h"
#include "app/log.h"
#include "window_tracker/wlroots_session.h"
#include "window_tracker/events.h"
#include "window_tracker/gnome.h"
#include "window_tracker/threads.h"
#include "window_tracker/wayland.h"
#include "window_tracker/wlroots.h"
#include "window_tracker/x11.h"

namespace quillmere::window_tracker {

namespace {

constexpr std::string_view kBackendTarget = "quillmere_engine::window_tracker::backend";
constexpr auto kPollInterval = std::chrono::seconds(2);

// Each start of a loop takes a new generation; a loop whose generation is no longer the current
// one (a stop and a start came while it slept) ends, so one loop of each kind runs.
std::atomic<std::uint64_t> active_generation{0};
std::atomic<std::uint64_t> visible_generation{0};

}  // namespace

std::atomic<bool>& tracking_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& tracking_visible_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool is_wayland() {
  const char* value = std::getenv("WAYLAND_DISPLAY");
  return value != nullptr && g_utf8_validate(value, -1, nullptr);
}

BackendPtr select_backend() {
  if (!is_wayland()) {
    app::log_info(kBackendTarget, "window_tracker backend: X11 (SPEC_346 path, unchanged)");
    return std::make_shared<X11Backend>();
  }
  if (is_wlroots_session()) {
    app::log_info(kBackendTarget, "window_tracker backend: wlroots (foreign-toplevel protocol)");
    return std::make_shared<WlrootsBackend>();
  }
  if (is_gnome_session()) {
    app::log_info(kBackendTarget, "window_tracker backend: GNOME Shell (Introspect, else the program's extension)");
    return std::make_shared<GnomeBackend>();
  }
  app::log_info(kBackendTarget,
                "window_tracker backend: Wayland best-effort fallback (unknown compositor \u2014 neither wlroots nor "
                "GNOME)");
  return std::make_shared<WaylandFallbackBackend>();
}

BackendPtr active_backend() {
  static const BackendPtr backend = select_backend();
  return backend;
}

Result<ActiveWindow> get_active_window_blocking() {
  auto window = active_backend()->active_window();
  if (!window) return window;
  return enrich_active_window(std::move(*window));
}

Result<std::vector<VisibleWindow>> get_visible_windows_blocking() {
  auto windows = active_backend()->visible_windows();
  if (!windows) return windows;
  return enrich_visible_set(std::move(*windows));
}

void spawn_active_window_poll_loop(app::AppHandlePtr app) {
  const std::uint64_t generation = ++active_generation;
  tracker_threads().spawn([app = std::move(app), generation](std::stop_token stop) {
    std::optional<ActiveWindow> last;
    while (tracking_flag() && active_generation == generation && !stop.stop_requested()) {
      if (auto window = get_active_window_blocking()) {
        if (!last || last->app_name != window->app_name || last->title != window->title) {
          app::emit_event(app, ActiveWindowChanged{*window});
          last = std::move(*window);
        }
      }
      if (!sleep_unless_stopped(stop, kPollInterval)) return;
    }
  });
}

void spawn_visible_windows_poll_loop(app::AppHandlePtr app) {
  const std::uint64_t generation = ++visible_generation;
  tracker_threads().spawn([app = std::move(app), generation](std::stop_token stop) {
    std::optional<std::string> last;
    while (tracking_visible_flag() && visible_generation == generation && !stop.stop_requested()) {
      if (auto windows = get_visible_windows_blocking()) {
        std::string fingerprint = visible_windows_fingerprint(*windows);
        if (!last || *last != fingerprint) {
          app::emit_event(app, VisibleWindowsChanged{std::move(*windows)});
          last = std::move(fingerprint);
        }
      }
      if (!sleep_unless_stopped(stop, kPollInterval)) return;
    }
  });
}

Status start_polled_active_tracking(app::AppHandlePtr app) {
  if (!tracking_flag().exchange(true)) spawn_active_window_poll_loop(std::move(app));
  return {};
}

Status start_polled_visible_tracking(app::AppHandlePtr app) {
  if (!tracking_visible_flag().exchange(true)) spawn_visible_windows_poll_loop(std::move(app));
  return {};
}

void stop_window_tracking_threads() {
  tracking_flag() = false;
  tracking_visible_flag() = false;
  tracker_threads().stop();
  wlroots_session::stop();
}

}  // namespace quillmere::window_tracker
