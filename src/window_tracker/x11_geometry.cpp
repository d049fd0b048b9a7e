// Geometry subscriptions on X11: one watcher thread per followed window, each with its own
// connection, listening for the window's structure events.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "window_tracker/events.h"
#include "window_tracker/threads.h"
#include "window_tracker/x11.h"
#include "window_tracker/x11_connection.h"

namespace quillmere::window_tracker {

namespace {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

constexpr auto kIdlePoll = std::chrono::milliseconds(30);

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, StopFlag> watchers;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

void emit_geometry(const app::AppHandlePtr& app, std::uint64_t id, std::optional<WindowGeometry> geometry) {
  app::emit_event(app, WindowGeometryChanged{id, geometry});
}

// Follows `target` until its flag is set, the window is destroyed, or the connection is lost.
// A window that does not exist and a lost connection end the watcher with a null geometry, so the
// subscriber is never left waiting on a watcher that can report nothing.
void watch(std::stop_token stop, app::AppHandlePtr app, std::uint64_t target_id, StopFlag flag) {
  const auto window = static_cast<xcb_window_t>(target_id);
  auto connection = X11Connection::open();
  if (!connection) {
    emit_geometry(app, target_id, std::nullopt);
  } else {
    xcb_connection_t* c = connection->get();
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    auto selected = xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_geometry_reply_t> exists(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error));
    std::free(error);
    std::free(xcb_request_check(c, selected));
    const xcb_window_t root = connection->root();
    if (!exists) {
      emit_geometry(app, target_id, std::nullopt);
    } else {
      std::optional<nlohmann::json> last;
      while (!*flag && !stop.stop_requested()) {
        if (xcb_connection_has_error(c)) {
          if (!last || !last->is_null()) emit_geometry(app, target_id, std::nullopt);
          break;
        }
        XcbPtr<xcb_generic_event_t> event(xcb_poll_for_event(c));
        if (!event) {
          if (!sleep_unless_stopped(stop, kIdlePoll)) break;
          continue;
        }
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CONFIGURE_NOTIFY &&
            reinterpret_cast<const xcb_configure_notify_event_t*>(event.get())->window == window) {
          const auto geometry = x11_window_geometry(c, root, window);
          nlohmann::json payload = geometry_payload(geometry);
          if (!last || *last != payload) {
            emit_geometry(app, target_id, geometry);
            last = std::move(payload);
          }
        } else if (type == XCB_DESTROY_NOTIFY &&
                   reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == window) {
          emit_geometry(app, target_id, std::nullopt);
          break;
        }
      }
    }
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.watchers.find(target_id); it != r.watchers.end() && it->second == flag) r.watchers.erase(it);
}

}  // namespace

Status subscribe_window_geometry_blocking(std::uint64_t target_id, app::AppHandlePtr app) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.watchers.find(target_id);
    if (it == r.watchers.end() && r.watchers.size() >= kMaxGeometryWatchers) {
      return fail(fmt::format("too many windows are followed already (at most {})", kMaxGeometryWatchers));
    }
    if (it != r.watchers.end()) {
      *it->second = true;
      it->second = flag;
    } else {
      r.watchers.emplace(target_id, flag);
    }
  }
  const bool started = tracker_threads().spawn(
      [app = std::move(app), target_id, flag](std::stop_token stop) { watch(stop, app, target_id, flag); });
  if (!started) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.watchers.find(target_id); it != r.watchers.end() && it->second == flag) r.watchers.erase(it);
    return fail("window tracking is stopping");
  }
  return {};
}

Status unsubscribe_window_geometry_blocking(std::uint64_t target_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.watchers.find(target_id); it != r.watchers.end()) {
    *it->second = true;
    r.watchers.erase(it);
  }
  return {};
}

std::size_t geometry_subscription_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.watchers.size();
}

}  // namespace quillmere::window_tracker
