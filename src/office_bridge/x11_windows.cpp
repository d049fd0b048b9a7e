/*
 * Lists the window manager's client windows over a new X connection made for each call. The root
 * window's properties give the window ids and the active one; each id is then queried for class,
 * title and geometry. Failing to reach the display or get a list is an error, while a failed query
 * on one window just leaves that field empty or unset.
 */
#include "office_bridge/x11_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace quillmere::office_bridge {

namespace {

using Conn = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// Creates the atom if the server lacks it (second argument 0). Waiting for the reply costs a round
// trip to the server.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> r(xcb_intern_atom_reply(c, cookie, nullptr), std::free);
  return r ? r->atom : XCB_ATOM_NONE;
}

// The raw bytes of a property, empty when it is missing.
std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  // The length limit counts 4-byte units, so 1 << 16 allows 262144 bytes and longer values are
  // cut. A property of another type than `type` comes back with no value.
  auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1 << 16);
  std::unique_ptr<xcb_get_property_reply_t, void (*)(void*)> r(xcb_get_property_reply(c, cookie, nullptr), std::free);
  if (!r) return {};
  const int len = xcb_get_property_value_length(r.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<std::size_t>(len));
}

}  // namespace

Result<std::vector<VisibleWindow>> x11_visible_windows() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return fail("no X11 display");
  int screen_no = 0;
  Conn conn(xcb_connect(display, &screen_no), xcb_disconnect);
  xcb_connection_t* c = conn.get();
  // xcb_connect returns a connection object even on failure, so the error must be asked for;
  // `conn` releases it either way.
  if (xcb_connection_has_error(c)) return fail("xcb connect failed");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from the display name: ":0.1" gives 1, so the iterator moves on once.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail("xcb: no root window");
  const xcb_window_t root = it.data->root;
  const xcb_atom_t client_list = atom(c, "_NET_CLIENT_LIST");
  const xcb_atom_t active_atom = atom(c, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t wm_name = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const std::string clients = property(c, root, client_list, XCB_ATOM_WINDOW);
  if (clients.empty()) return fail("the window manager lists no client windows");
  const std::string active_raw = property(c, root, active_atom, XCB_ATOM_WINDOW);
  // No window has id 0, so without an active window none is marked focused.
  xcb_window_t active = 0;
  if (active_raw.size() >= 4) std::memcpy(&active, active_raw.data(), 4);
  std::vector<VisibleWindow> out;
  // The value is packed 4-byte ids: 12 bytes are three windows. memcpy avoids assuming alignment
  // in the string's buffer.
  for (std::size_t at = 0; at + 4 <= clients.size(); at += 4) {
    xcb_window_t w = 0;
    std::memcpy(&w, clients.data() + at, 4);
    VisibleWindow v;
    v.id = w;
    // WM_CLASS is "instance\0class\0"; the instance is the application's name.
    const std::string cls = property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    v.app_name = cls.substr(0, cls.find('\0'));
    v.title = property(c, w, wm_name, utf8);
    if (v.title.empty()) v.title = property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    v.is_focused = w == active;
    auto gc = xcb_get_geometry(c, w);
    std::unique_ptr<xcb_get_geometry_reply_t, void (*)(void*)> g(xcb_get_geometry_reply(c, gc, nullptr), std::free);
    if (g) {
      auto tc = xcb_translate_coordinates(c, w, root, 0, 0);
      std::unique_ptr<xcb_translate_coordinates_reply_t, void (*)(void*)> tr(xcb_translate_coordinates_reply(c, tc, nullptr),
                                                                              std::free);
      // The window's own x and y are relative to its parent, often a window manager's frame.
      // Translating its origin gives root coordinates: with no borders, 4,28 inside a frame at
      // 100,200 becomes 104,228.
      v.geometry = WindowGeometry{tr ? tr->dst_x : g->x, tr ? tr->dst_y : g->y, g->width, g->height};
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace quillmere::office_bridge
