#include "desktop_assistant/x11_lifecycle.h"

#include <xcb/xcb.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::desktop_assistant::x11 {

namespace {

constexpr std::uint32_t kEventMask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

std::string connection_error(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "socket, pipe or stream error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "insufficient memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "invalid screen";
    default: return fmt::format("error {}", code);
  }
}

Result<std::unique_ptr<Connection>> connect() {
  if (!is_x11_session()) return fail(std::string(kWaylandRefusal));
  auto conn = std::make_unique<Connection>();
  int screen_number = 0;
  conn->c = xcb_connect(nullptr, &screen_number);
  if (int err = xcb_connection_has_error(conn->c))
    return fail(fmt::format("xcb: connecting to the X server failed: {}", connection_error(err)));
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail("xcb: the display has no root window for its default screen");
  conn->root = it.data->root;
  return conn;
}

Result<xcb_atom_t> intern(Connection& conn, std::string_view name) {
  auto cookie = xcb_intern_atom(conn.c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_generic_error_t* error = nullptr;
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn.c, cookie, &error);
  if (!reply) {
    std::string why = error ? fmt::format(" reply: X error {}", error->error_code)
                            : fmt::format(": {}", connection_error(xcb_connection_has_error(conn.c)));
    std::free(error);
    return fail(fmt::format("intern_atom \"{}\"{}", name, why));
  }
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The raw value of a property, or none when the request or its reply fails.
std::optional<std::string> raw_prop(Connection& conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                    std::uint32_t length) {
  auto cookie = xcb_get_property(conn.c, 0, window, property, type, 0, length);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(conn.c, cookie, nullptr);
  if (!reply) return std::nullopt;
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return value;
}

std::optional<std::string> string_prop(Connection& conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto v = raw_prop(conn, window, property, type, 8192);
  if (!v) return std::nullopt;
  return utils::utf8_lossy(*v);
}

std::string lower_ascii_and_more(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Status send_client_message(Connection& conn, xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data,
                           std::string_view name) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (int i = 0; i < 5; ++i) event.data.data32[i] = data[static_cast<std::size_t>(i)];
  auto cookie = xcb_send_event_checked(conn.c, 0, conn.root, kEventMask, reinterpret_cast<const char*>(&event));
  if (xcb_generic_error_t* error = xcb_request_check(conn.c, cookie)) {
    std::string text = fmt::format("send_event {}: X error {}", name, error->error_code);
    std::free(error);
    return fail(text);
  }
  if (xcb_flush(conn.c) <= 0) return fail(fmt::format("flush: {}", connection_error(xcb_connection_has_error(conn.c))));
  return {};
}

}  // namespace

bool is_x11_session() { return std::getenv("DISPLAY") != nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr; }

Result<std::vector<X11Window>> client_windows() {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  Connection& c = **conn;
  std::array<xcb_atom_t, 4> atoms{};
  const char* names[] = {"_NET_CLIENT_LIST", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID"};
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    auto atom = intern(c, names[i]);
    if (!atom) return fail(atom.error());
    atoms[i] = *atom;
  }
  auto cookie = xcb_get_property(c.c, 0, c.root, atoms[0], XCB_ATOM_WINDOW, 0, 8192);
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c.c, cookie, &error);
  if (!reply) {
    std::string text = error ? fmt::format("_NET_CLIENT_LIST reply: X error {}", error->error_code)
                             : fmt::format("get_property _NET_CLIENT_LIST: {}",
                                           connection_error(xcb_connection_has_error(c.c)));
    std::free(error);
    return fail(text);
  }
  std::vector<std::uint32_t> ids;
  if (reply->format == 32) {
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    ids.assign(items, items + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);

  std::vector<X11Window> windows;
  for (std::uint32_t id : ids) {
    X11Window w{.id = id};
    const std::string wm_class = string_prop(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).value_or("");
    for (std::size_t start = 0; start < wm_class.size();) {
      std::size_t end = wm_class.find('\0', start);
      if (end == std::string::npos) end = wm_class.size();
      if (end > start) {
        w.class_name = lower_ascii_and_more(wm_class.substr(start, end - start));
        break;
      }
      start = end + 1;
    }
    auto title = string_prop(c, id, atoms[1], atoms[2]);
    if (!title || title->empty()) title = string_prop(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    w.title = title.value_or("");
    if (auto pid = raw_prop(c, id, atoms[3], XCB_ATOM_CARDINAL, 1); pid && pid->size() >= 4) {
      std::uint32_t v = 0;
      std::memcpy(&v, pid->data(), 4);
      w.pid = v;
    }
    if (auto machine = string_prop(c, id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING); machine && !machine->empty())
      w.machine = machine->substr(0, machine->find('\0'));
    windows.push_back(std::move(w));
  }
  return windows;
}

Status activate_window(std::uint32_t window) {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  auto atom = intern(**conn, "_NET_ACTIVE_WINDOW");
  if (!atom) return fail(atom.error());
  if (auto sent = send_client_message(**conn, window, *atom, {2, 0, 0, 0, 0}, "_NET_ACTIVE_WINDOW"); !sent) return sent;
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  auto cookie = xcb_configure_window_checked((*conn)->c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  if (xcb_generic_error_t* error = xcb_request_check((*conn)->c, cookie)) {
    std::string text = fmt::format("configure_window(raise): X error {}", error->error_code);
    std::free(error);
    return fail(text);
  }
  if (xcb_flush((*conn)->c) <= 0)
    return fail(fmt::format("flush(raise): {}", connection_error(xcb_connection_has_error((*conn)->c))));
  return {};
}

Status close_window(std::uint32_t window) {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  auto atom = intern(**conn, "_NET_CLOSE_WINDOW");
  if (!atom) return fail(atom.error());
  return send_client_message(**conn, window, *atom, {0, 0, 0, 0, 0}, "_NET_CLOSE_WINDOW");
}

bool pid_alive(pid_t pid) {
  std::error_code ec;
  return std::filesystem::exists(fmt::format("/proc/{}", pid), ec);
}

std::vector<pid_t> terminate_and_reap(const std::vector<pid_t>& pids, int grace_ms, int kill_wait_ms) {
  auto wait_out = [](std::vector<pid_t>& survivors, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!survivors.empty() && std::chrono::steady_clock::now() < deadline) {
      std::erase_if(survivors, [](pid_t p) { return !pid_alive(p); });
      if (!survivors.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  };
  for (pid_t p : pids) ::kill(p, SIGTERM);
  std::vector<pid_t> survivors = pids;
  wait_out(survivors, grace_ms);
  if (survivors.empty()) return survivors;
  for (pid_t p : survivors) ::kill(p, SIGKILL);
  wait_out(survivors, kill_wait_ms);
  return survivors;
}

}  // namespace quillmere::desktop_assistant::x11
