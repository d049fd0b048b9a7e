// A test application for the window tools: one top-level window with the class, title, process id
// and client machine the test asks for. It ends when the window manager forwards a close request
// (WM_DELETE_WINDOW), and on SIGTERM unless told to ignore it.
//   x_test_window <instance> <class> <title> [--no-pid] [--pid N] [--machine NAME] [--ignore-term]
#include <xcb/xcb.h>

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Asks the server and waits for the answer. The 0 means that an atom nobody has used yet is
// created, not reported as missing. A failed request gives XCB_ATOM_NONE, and the reply is the
// caller's to free.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return a;
}

// `count` is in units of `format`, not in bytes: the length of the text for 8, and 1 for a single
// 32-bit value.
void set(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, int format, const void* data,
         std::uint32_t count) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, static_cast<std::uint8_t>(format), count, data);
}

}  // namespace

// Exits with 2 when an argument is missing, 3 without a display, and 0 once the window has closed.
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  bool with_pid = true;
  bool ignore_term = false;
  std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  // Zeroed and one byte longer than the longest name, so the text stays terminated.
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host);
  std::string machine = host;
  // An unknown option is ignored, and so is --machine or --pid as the last argument, because no
  // value follows it.
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-pid") with_pid = false;
    else if (a == "--ignore-term") ignore_term = true;
    else if (a == "--machine" && i + 1 < argc) machine = argv[++i];
    else if (a == "--pid" && i + 1 < argc) pid = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
  }
  // Set before the window exists, so whoever reads the window's id can count on SIGTERM being
  // ignored already.
  if (ignore_term) signal(SIGTERM, SIG_IGN);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  // WM_CLASS is two terminated strings in a row: "a" and "b" give 4 bytes. The count comes from
  // size(), since strlen would stop at the first zero.
  std::string wm_class = std::string(argv[1]) + '\0' + argv[2] + '\0';
  set(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.data(), static_cast<std::uint32_t>(wm_class.size()));
  set(c, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, argv[3], static_cast<std::uint32_t>(std::strlen(argv[3])));
  set(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, machine.data(), static_cast<std::uint32_t>(machine.size()));
  // Without a pid the property is left out altogether, not set to 0.
  if (with_pid) {
    set(c, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &pid, 1);
  }
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
  const xcb_atom_t del = atom(c, "WM_DELETE_WINDOW");
  set(c, w, protocols, XCB_ATOM_ATOM, 32, &del, 1);
  xcb_map_window(c, w);
  // xcb keeps requests in a buffer, so they are sent before the id is announced. The fflush below
  // is needed for the same reason: stdout to a pipe is buffered, and the reader would wait for the
  // id.
  xcb_flush(c);
  std::printf("%u\n", w);
  std::fflush(stdout);
  // Returns null when the connection breaks, so the program also ends when the X server goes away.
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    // The top bit marks an event that another client sent, as a window manager's close request is,
    // so it is masked off before the comparison.
    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      if (m->type == protocols && m->data.data32[0] == del) {
        // The break skips the free at the end of the loop, so the event is freed here.
        std::free(e);
        break;
      }
    }
    std::free(e);
  }
  xcb_disconnect(c);
  return 0;
}
