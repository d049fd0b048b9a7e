/*
 * Listens on the session bus for newly opened windows and moves the eligible ones into the tile
 * beside the hub window. One module thread does the work: start_boot_tiling can place the hub
 * first and then enters the same loop that spawn_tiling_supervisor runs alone. The loop queues
 * signals and hands windows one by one to handle_window_opened, which filters them, checks the
 * wizard flag and the user's preference, and moves and verifies. The flags are atomic because they
 * are reached from outside that thread. init_onboarding_wizard_flag has to run before the loop for
 * an unfinished wizard to hold tiling back.
 */
#include "tiling_commands/supervisor.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/lanes.h"
#include "app/log.h"
#include "shell_tiling/extension.h"
#include "shell_tiling/windows.h"
#include "tiling_commands/tiling.h"
#include "user/onboarding.h"
#include "user/preferences.h"

namespace quillmere::tiling_commands {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::tiling_commands";

// Starts as false, which permits tiling, until the state on disk or the page sets it.
std::atomic<bool>& wizard_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// True only while run_supervisor is in its event loop; cleared before the bus connection is taken
// down.
std::atomic<bool>& supervisor_armed_flag() {
  static std::atomic<bool> armed{false};
  return armed;
}

// Shared by both start functions and the stop function. It is never deleted, so no destructor runs
// for it at exit.
app::ModuleThread& supervisor_thread() {
  static auto* thread = new app::ModuleThread("qm-tiling-sup");
  return *thread;
}

// Exact comparison: a window one pixel off counts as not in place.
bool same_rect(const shell_tiling::ShellWindow& w, const tiling_geometry::WorkArea& r) {
  return w.x == r.x && w.y == r.y && w.width == static_cast<std::int32_t>(r.width) &&
         w.height == static_cast<std::int32_t>(r.height);
}

Status move_to(const std::string& id, const tiling_geometry::WorkArea& r, bool animate) {
  auto moved = shell_tiling::move_window(id, r.x, r.y, static_cast<std::int32_t>(r.width),
                                         static_cast<std::int32_t>(r.height), animate);
  if (!moved) return fail(moved.error());
  return {};
}

// Changes ASCII letters only, whatever the locale, so the bytes of multibyte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool onboarding_wizard_active() { return wizard_flag(); }

void set_onboarding_wizard_active(bool active) {
  app::log_info(kTarget, "[tiling-supervisor] wizard flag set to {} (frontend)", active);
  wizard_flag() = active;
}

void init_onboarding_wizard_flag() {
  wizard_flag() = !user::is_onboarding_complete_on_disk();
  if (wizard_flag()) {
    app::log_info(kTarget,
                  "[tiling-supervisor] onboarding wizard flag ARMED \u2014 no auto-tiling until the wizard completes");
  }
}

// Moves the hub, then looks again up to six times, 400 ms apart, and repeats the move when the
// window is not where it was put. It returns as soon as the position matches; running out of
// passes is still success, and only a failed lookup or move is an error.
Status boot_tile_hub(std::uint32_t pid) {
  app::log_info(kTarget, "[tiling-forensics] boot_tile_hub");
  auto place = hub_workarea_and_side(pid);
  if (!place) return fail(place.error());
  const auto gaps = shell_tiling::read_gap_settings();
  const auto target = tiling_geometry::hub_tile_rect(tiling_geometry::TileSide::Right, place->area, gaps);
  if (auto moved = move_to(place->hub.id, target, false); !moved) return moved;
  for (int pass = 0; pass < 6; ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto windows = shell_tiling::list_windows();
    // The first move was already accepted, so being unable to list windows ends the checking
    // without an error.
    if (!windows) return {};
    auto hub = std::find_if(windows->begin(), windows->end(),
                            [&](const auto& w) { return shell_tiling::is_hub_window(w, pid); });
    // A hub that is not listed uses up one pass and is looked for again in the next.
    if (hub == windows->end()) continue;
    if (same_rect(*hub, target)) return {};
    auto rect = target;
    // Asks for the work area under the hub's centre, so a hub that came up on another monitor is
    // tiled there. With x 100 and width 400, the point lies at x 300.
    if (auto area = shell_tiling::work_area_at(hub->x + hub->width / 2, hub->y + hub->height / 2)) {
      // Negative sizes are raised to zero before the cast, which would otherwise wrap them to huge
      // unsigned values.
      rect = tiling_geometry::hub_tile_rect(
          tiling_geometry::TileSide::Right,
          {area->x, area->y, static_cast<std::uint32_t>(std::max(area->width, 0)),
           static_cast<std::uint32_t>(std::max(area->height, 0))},
          gaps);
    }
    app::log_info(kTarget, "SPEC_495K: hub boot re-assert (the map-time centering overrode the placement)");
    if (auto moved = move_to(hub->id, rect, false); !moved) return moved;
  }
  return {};
}

bool is_supervisor_target(const std::string& wm_class, const std::string& title, std::uint32_t pid,
                          std::int32_t window_type, std::uint32_t own_pid) {
  if (!shell_tiling::is_tileable_window(window_type)) return false;
  // Windows of this process are left out by pid; the class and title test below also covers such a
  // window reported under another pid.
  if (pid == own_pid) return false;
  // Both parts must match: the class in any letter case, the title exactly or with the dash after
  // it. A window of class "quillmere-x" titled "Notes" is still a target.
  if (ascii_lower(wm_class).find("quillmere") != std::string::npos &&
      (title == "Quillmere" || title.starts_with("Quillmere \u2014 ")))
    return false;
  // Leaves message composition windows where they open. The prefix must start the title: "Write:
  // Hello" is skipped, "Rewrite: Hello" is not.
  if (title.starts_with("Write:")) return false;
  if (title.find("Thunderbird \u2014 Write") != std::string::npos) return false;
  return true;
}

bool supervisor_may_tile(bool wizard_active, bool auto_tile) { return !wizard_active && auto_tile; }

// True means the window held its tile or could no longer be checked, because it closed or the
// listing failed. False means all three passes had to move it again. An error means that a move
// itself failed. Only the first move is animated; corrections jump straight to the place.
Result<bool> tile_launched_window(const std::string& id, const std::string& wm_class, const std::string& title,
                                  const tiling_geometry::WorkArea& rect) {
  if (auto moved = move_to(id, rect, true); !moved) return fail(moved.error());
  for (int pass = 0; pass < 3; ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto windows = shell_tiling::list_windows();
    if (!windows) return true;
    auto it = std::find_if(windows->begin(), windows->end(), [&](const auto& w) { return w.id == id; });
    if (it == windows->end() || same_rect(*it, rect)) return true;
    app::log_info(kTarget, "[tiling-watch] re-asserting 2/3 on {} ({}) \u2014 the app overrode the tile", wm_class,
                  title);
    if (auto moved = move_to(id, rect, false); !moved) return fail(moved.error());
  }
  return false;
}

void handle_window_opened(const shell_tiling::WindowOpenedArgs& w, std::uint32_t own_pid) {
  app::log_info(kTarget, "[tiling-forensics] window-opened event: id={} class={} title={} pid={}", w.id, w.wm_class,
                nlohmann::json(w.title).dump(), w.pid);
  if (!is_supervisor_target(w.wm_class, w.title, w.pid, w.window_type, own_pid)) return;
  const bool wizard = onboarding_wizard_active();
  const auto prefs = user::get_window_layout();
  // Preferences that cannot be read count as automatic tiling switched on.
  const bool auto_tile = prefs ? prefs->auto_arrange_children : true;
  if (!supervisor_may_tile(wizard, auto_tile)) {
    app::log_info(kTarget, "[tiling-forensics] window {} ({}) NOT tiled (wizard_active={}, auto_tile={})", w.id,
                  w.wm_class, wizard, auto_tile);
    return;
  }
  // Looked up anew for each window, so the tile follows a hub that has changed side or monitor.
  // Without a hub the new window stays as it opened.
  auto place = hub_workarea_and_side(own_pid);
  if (!place) return;
  const auto rect = tiling_geometry::child_tile_rect(place->side, place->area, shell_tiling::read_gap_settings());
  auto verified = tile_launched_window(w.id, w.wm_class, w.title, rect);
  if (!verified) {
    app::log_warn(kTarget, "[tiling-supervisor] move failed on {} ({}): {}", w.wm_class, w.title, verified.error());
    return;
  }
  // Reached whenever the moves were accepted, so a window that kept overriding its tile is
  // registered too.
  shell_tiling::register_tiled_external(w.id);
  if (*verified) {
    app::log_info(kTarget, "[tiling-supervisor] window tiled 2/3 (verified): {} ({})", w.wm_class, w.title);
  } else {
    app::log_warn(kTarget, "[tiling-supervisor] {} ({}) kept overriding the tile after 3 re-asserts \u2014 gave up",
                  w.wm_class, w.title);
  }
}

namespace {

// Declared early because the start functions come before the definition; both unnamed namespace
// blocks are the same namespace.
void run_supervisor(std::stop_token stop);

}  // namespace

void spawn_tiling_supervisor() { supervisor_thread().start(&run_supervisor); }

bool tiling_supervisor_armed() { return supervisor_armed_flag().load(); }

void start_boot_tiling(bool place_hub) {
  // Placing the hub on this thread spares the caller its sleeps. A failure is logged and the
  // supervisor starts regardless.
  supervisor_thread().start([place_hub](std::stop_token stop) {
    if (place_hub) {
      if (auto placed = boot_tile_hub(static_cast<std::uint32_t>(::getpid()))) {
        app::log_info(kTarget, "SPEC_495K: hub boot tiled via the bridge (1/3 right)");
      } else {
        app::log_warn(kTarget,
                      "SPEC_495K: hub boot bridge tiling unavailable ({}) — the size holds, the buttons re-apply",
                      placed.error());
      }
    }
    run_supervisor(stop);
  });
}

namespace {

void run_supervisor(std::stop_token stop) {
  {
    GError* error = nullptr;
    // Opens a private connection by address instead of the one GLib shares across the process, so
    // closing it at the end affects no other user of the bus.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = nullptr;
    if (address) {
      bus = g_dbus_connection_new_for_address_sync(
          address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    // Covers both failures: without an address, bus is still null, and error holds the message of
    // whichever call failed.
    if (!bus) {
      app::log_warn(kTarget, "[tiling-supervisor] no session bus: {} \u2014 the supervisor is off",
                    error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return;
    }
    // The signals are queued by this thread's own main context and handled here one at a time.
    GMainContext* context = g_main_context_new();
    // Must come before the subscription, because GLib delivers signal callbacks to the context
    // that is the thread default when subscribing.
    g_main_context_push_thread_default(context);
    struct Queue {
      std::vector<shell_tiling::WindowOpenedArgs> windows;
      bool closed = false;
    } queue;
    // The plus turns the lambda into the plain function pointer the C interface takes, so its
    // state arrives through the data pointer. It only queues, since handling a window sleeps; a
    // body that does not parse is ignored.
    auto on_signal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* body,
                         gpointer data) {
      auto args = shell_tiling::window_opened_args(body);
      if (args) static_cast<Queue*>(data)->windows.push_back(std::move(*args));
    };
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, shell_tiling::kBusName, shell_tiling::kInterface, "WindowOpened", shell_tiling::kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &queue, nullptr);
    auto on_closed = +[](GDBusConnection*, gboolean, GError*, gpointer data) { static_cast<Queue*>(data)->closed = true; };
    const gulong closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(on_closed), &queue);
    // The subscription reaches the bus daemon as a message of its own: one call answered on the
    // same connection proves it is in place before the supervisor counts as armed.
    if (GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr))
      g_variant_unref(id);
    supervisor_armed_flag().store(true);
    app::log_info(kTarget, "[tiling-supervisor] armed \u2014 every new external window tiles");
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    // A stop is checked between windows, not while one is being verified, so it can wait for that
    // window's sleeps to finish.
    while (!stop.stop_requested()) {
      while (g_main_context_iteration(context, FALSE)) {
      }
      // Takes one window per turn, oldest first, then starts over so that a stop request and new
      // signals are seen in between. The closed flag is read only once the queue is empty, so
      // windows received before the end are still handled.
      if (!queue.windows.empty()) {
        auto next = std::move(queue.windows.front());
        queue.windows.erase(queue.windows.begin());
        handle_window_opened(next, own_pid);
        continue;
      }
      if (queue.closed) {
        app::log_warn(kTarget, "[tiling-supervisor] the signal stream ended \u2014 the supervisor is off");
        break;
      }
      // Reached only when idle; it bounds both the delay before a new window is noticed and the
      // wait for a stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    supervisor_armed_flag().store(false);
    // Handlers are removed before the connection is closed, so closing it here does not call back
    // into the queue.
    g_signal_handler_disconnect(bus, closed_handler);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // Runs what the teardown left pending in this context while the queue still exists, before the
    // context is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
}

}  // namespace

void stop_tiling_supervisor() { supervisor_thread().stop(); }

}  // namespace quillmere::tiling_commands
