#include "window_tracker/x11_connection.h"

#include <fmt/format.h>

namespace quillmere::window_tracker {

namespace {

std::string_view connection_error_name(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "the connection broke";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name could not be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "the server refused the connection";
  }
}

std::string_view error_name(std::uint8_t code) {
  switch (code) {
    case XCB_WINDOW: return "BadWindow";
    case XCB_ATOM: return "BadAtom";
    case XCB_VALUE: return "BadValue";
    case XCB_MATCH: return "BadMatch";
    case XCB_DRAWABLE: return "BadDrawable";
    case XCB_ACCESS: return "BadAccess";
    case XCB_ALLOC: return "BadAlloc";
    case XCB_IMPLEMENTATION: return "BadImplementation";
    default: return "error";
  }
}

}  // namespace

Result<X11Connection> X11Connection::open() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return fail("connecting to the X server failed: DISPLAY is not set");
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (const int code = xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return fail(fmt::format("connecting to the X server failed: {} (display {})", connection_error_name(code), display));
  }
  xcb_window_t root = XCB_WINDOW_NONE;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == screen_number) {
      root = it.data->root;
      break;
    }
  }
  return X11Connection(c, root);
}

X11Connection::~X11Connection() {
  if (c_) xcb_disconnect(c_);
}

std::string x11_error_text(const xcb_generic_error_t* error) {
  return fmt::format("X11 error {} ({})", error->error_code, error_name(error->error_code));
}

std::string connection_error_text(xcb_connection_t* c) {
  if (const int code = xcb_connection_has_error(c)) return std::string(connection_error_name(code));
  return "no reply";
}

}  // namespace quillmere::window_tracker
