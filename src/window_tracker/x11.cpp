#include "window_tracker/x11.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <glib.h>

#include "window_tracker/x11_connection.h"

namespace quillmere::window_tracker {

namespace {

constexpr std::uint32_t kListLength = 8192;

// A property read as 32-bit items; empty when missing or not of format 32.
std::vector<std::uint32_t> items_of(const xcb_get_property_reply_t* reply) {
  std::vector<std::uint32_t> out;
  if (!reply || reply->format != 32) return out;
  const int count = xcb_get_property_value_length(reply) / 4;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  out.assign(data, data + count);
  return out;
}

std::string bytes_of(const xcb_get_property_reply_t* reply) {
  if (!reply) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

// A request's reply, or the error text "<what>: <error>" / "<what> reply: <error>".
template <class Reply>
Result<Reply> reply_or_error(xcb_connection_t* c, Reply reply, xcb_generic_error_t** error_slot,
                             std::string_view what) {
  // The slot is read here, after the reply call that fills it has run.
  xcb_generic_error_t* error = *error_slot;
  if (reply) return reply;
  if (error) {
    std::string text = fmt::format("{} reply: {}", what, x11_error_text(error));
    std::free(error);
    return fail(std::move(text));
  }
  return fail(fmt::format("{}: {}", what, connection_error_text(c)));
}

Result<xcb_atom_t> intern(xcb_connection_t* c, std::string_view name, std::string_view what) {
  xcb_generic_error_t* error = nullptr;
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  auto reply = reply_or_error(c, XcbPtr<xcb_intern_atom_reply_t>(xcb_intern_atom_reply(c, cookie, &error)), &error, what);
  if (!reply) return fail(reply.error());
  return (*reply)->atom;
}

XcbPtr<xcb_get_property_reply_t> read_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                               xcb_atom_t type, std::uint32_t length,
                                               xcb_generic_error_t** error = nullptr) {
  auto cookie = xcb_get_property(c, 0, window, property, type, 0, length);
  xcb_generic_error_t* local = nullptr;
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, error ? error : &local));
  std::free(local);
  return reply;
}

std::optional<std::string> valid_text(std::string bytes) {
  if (bytes.empty() || !g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::nullopt;
  return bytes;
}

std::string class_from_bytes(const std::string& bytes) {
  const std::string first = bytes.substr(0, bytes.find('\0'));
  if (first.empty()) return "unknown";
  gchar* valid = g_utf8_make_valid(first.data(), static_cast<gssize>(first.size()));
  gchar* lower = g_utf8_strdown(valid, -1);
  std::string out = lower;
  g_free(lower);
  g_free(valid);
  return out;
}

}  // namespace

std::string x11_window_title(xcb_connection_t* c, xcb_atom_t net_wm_name, xcb_window_t window) {
  if (auto text = valid_text(bytes_of(read_property(c, window, net_wm_name, XCB_ATOM_ANY, kListLength).get())))
    return *text;
  if (auto text = valid_text(bytes_of(read_property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kListLength).get())))
    return *text;
  return {};
}

std::string x11_window_class(xcb_connection_t* c, xcb_window_t window) {
  auto reply = read_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_ANY, kListLength);
  if (!reply) return "unknown";
  return class_from_bytes(bytes_of(reply.get()));
}

std::optional<WindowGeometry> x11_window_geometry(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  XcbPtr<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!size) return std::nullopt;
  XcbPtr<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
  if (!origin) return std::nullopt;
  return WindowGeometry{.x = origin->dst_x, .y = origin->dst_y, .width = size->width, .height = size->height};
}

std::optional<std::string> x11_window_monitor(xcb_connection_t* c, xcb_window_t root, const WindowGeometry& g) {
  XcbPtr<xcb_randr_get_monitors_reply_t> monitors(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!monitors) return std::nullopt;
  const std::int64_t cx = g.x + static_cast<std::int64_t>(g.width / 2);
  const std::int64_t cy = g.y + static_cast<std::int64_t>(g.height / 2);
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const auto* m = it.data;
    if (m->x <= cx && cx < m->x + m->width && m->y <= cy && cy < m->y + m->height) {
      XcbPtr<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, m->name), nullptr));
      if (!name) return std::nullopt;
      std::string raw(xcb_get_atom_name_name(name.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
      gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
      std::string out = valid;
      g_free(valid);
      return out;
    }
  }
  return std::nullopt;
}

Result<ActiveWindow> get_active_window_x11() {
  auto connection = X11Connection::open();
  if (!connection) return fail(connection.error());
  xcb_connection_t* c = connection->get();

  xcb_generic_error_t* error = nullptr;
  auto focus = reply_or_error(
      c, XcbPtr<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error)), &error,
      "get_input_focus");
  if (!focus) return fail(focus.error());
  const xcb_window_t window = (*focus)->focus;

  auto net_wm_name = intern(c, "_NET_WM_NAME", "intern_atom");
  if (!net_wm_name) return fail(net_wm_name.error());

  ActiveWindow out;
  out.title = x11_window_title(c, *net_wm_name, window);
  error = nullptr;
  auto wm_class = read_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_ANY, kListLength, &error);
  if (!wm_class) {
    auto failed = reply_or_error(c, std::move(wm_class), &error, "WM_CLASS");
    return fail(failed.error());
  }
  out.app_name = class_from_bytes(bytes_of(wm_class.get()));
  out.inferred_path = infer_path_from_title(out.title);
  return out;
}

Result<std::vector<VisibleWindow>> get_visible_windows_x11() {
  auto connection = X11Connection::open();
  if (!connection) return fail(connection.error());
  xcb_connection_t* c = connection->get();
  const xcb_window_t root = connection->root();
  if (root == XCB_WINDOW_NONE) return fail("the X server's screen has no root window");

  constexpr std::string_view kNames[] = {"_NET_CLIENT_LIST",     "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW",
                                         "_NET_WM_STATE",        "_NET_WM_STATE_HIDDEN",      "_NET_WM_DESKTOP",
                                         "_NET_CURRENT_DESKTOP", "_NET_WM_NAME"};
  xcb_atom_t atoms[std::size(kNames)];
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    auto atom = intern(c, kNames[i], fmt::format("intern_atom {}", kNames[i]));
    if (!atom) return fail(atom.error());
    atoms[i] = *atom;
  }
  const auto [client_list, stacking_list, active_atom, state_atom, hidden_atom, desktop_atom, current_desktop_atom,
              net_wm_name] = std::to_array(atoms);

  xcb_generic_error_t* error = nullptr;
  auto clients = reply_or_error(c, read_property(c, root, client_list, XCB_ATOM_WINDOW, kListLength, &error), &error,
                                "_NET_CLIENT_LIST");
  if (!clients) return fail(clients.error());
  error = nullptr;
  auto stacking = reply_or_error(c, read_property(c, root, stacking_list, XCB_ATOM_WINDOW, kListLength, &error), &error,
                                 "_NET_CLIENT_LIST_STACKING");
  if (!stacking) return fail(stacking.error());
  const auto active_items = items_of(read_property(c, root, active_atom, XCB_ATOM_WINDOW, 1).get());
  const std::uint32_t active = active_items.empty() ? 0 : active_items.front();
  const auto desktop_items = items_of(read_property(c, root, current_desktop_atom, XCB_ATOM_CARDINAL, 1).get());
  const std::uint32_t current_desktop = desktop_items.empty() ? 0 : desktop_items.front();

  const auto stack = items_of(stacking->get());
  std::vector<std::pair<VisibleWindow, std::size_t>> listed;
  for (const std::uint32_t window : items_of(clients->get())) {
    const auto desktop = items_of(read_property(c, window, desktop_atom, XCB_ATOM_CARDINAL, 1).get());
    if (!desktop.empty() && desktop.front() != current_desktop && desktop.front() != 0xFFFFFFFFu) continue;
    const auto state = items_of(read_property(c, window, state_atom, XCB_ATOM_ATOM, kListLength).get());
    if (std::find(state.begin(), state.end(), hidden_atom) != state.end()) continue;

    VisibleWindow w;
    w.id = window;
    w.title = x11_window_title(c, net_wm_name, window);
    w.app_name = x11_window_class(c, window);
    w.geometry = x11_window_geometry(c, root, window);
    if (w.geometry) w.monitor = x11_window_monitor(c, root, *w.geometry);
    w.inferred_path = infer_path_from_title(w.title);
    w.is_focused = window == active;
    w.is_house_app = is_house_app_title(w.title);
    const auto at = std::find(stack.begin(), stack.end(), window);
    const std::size_t index = at == stack.end() ? std::numeric_limits<std::size_t>::max()
                                                : static_cast<std::size_t>(at - stack.begin());
    listed.emplace_back(std::move(w), index);
  }
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    if (a.first.is_focused != b.first.is_focused) return a.first.is_focused;
    return a.second > b.second;
  });
  std::vector<VisibleWindow> out;
  out.reserve(listed.size());
  for (auto& [w, index] : listed) out.push_back(std::move(w));
  return out;
}

Result<ActiveWindow> X11Backend::active_window() { return get_active_window_x11(); }
Status X11Backend::start_active_window_tracking(app::AppHandlePtr app) {
  return start_polled_active_tracking(std::move(app));
}
Status X11Backend::stop_active_window_tracking() {
  tracking_flag() = false;
  return {};
}
Result<std::vector<VisibleWindow>> X11Backend::visible_windows() { return get_visible_windows_x11(); }
Status X11Backend::start_tracking(app::AppHandlePtr app) { return start_polled_visible_tracking(std::move(app)); }
Status X11Backend::stop_tracking() {
  tracking_visible_flag() = false;
  return {};
}
Status X11Backend::subscribe_geometry(std::uint64_t window_id, app::AppHandlePtr app) {
  return subscribe_window_geometry_blocking(window_id, std::move(app));
}
Status X11Backend::unsubscribe_geometry(std::uint64_t window_id) {
  return unsubscribe_window_geometry_blocking(window_id);
}

}  // namespace quillmere::window_tracker
