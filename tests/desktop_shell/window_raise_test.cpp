// The program bringing its own window forward, under Xvfb: on a bare X display (no window manager)
// the keyboard must stay with the pointer, and under a window manager (openbox) the window must be
// activated. Each suite runs in a process of its own (see CMakeLists.txt): GTK reads the manager's
// hints once per display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop_shell/window_raise.h"

namespace quillmere::desktop_shell {
namespace {

// Raw Xlib queries made through this share GDK's connection, so the server handles them after the
// GTK requests already issued on it. It needs an opened default display, so `gtk_init_check` must
// have succeeded first.
Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Waits up to 400 times 10 ms, about 4 seconds, for `ready`. Each pass first drains the pending
// GTK events, since widget state such as "mapped" may change only when they are handled. The last
// check covers the final sleep.
template <class F>
bool eventually(F ready) {
  for (int i = 0; i < 400; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

Window xid(GtkWidget* w) { return GDK_WINDOW_XID(gtk_widget_get_window(w)); }

// The window manager's frame (or the window itself) among the root's children, bottom first.
long stacking_index(Window w) {
  Display* d = xdisplay();
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // Walk up to the root's child that holds the window.
  Window top = w;
  // A window manager may reparent a window into a frame. For a window inside frame F, the first
  // query gives F as parent and the second gives the root, so F is the one looked up. On a bare
  // display the first pass already ends.
  for (;;) {
    if (!XQueryTree(d, top, &root, &parent, &children, &count)) return -1;
    if (children) XFree(children);
    if (parent == root) break;
    top = parent;
  }
  // XQueryTree lists children from bottom to top, so a larger index means nearer the front.
  // Indices are comparable only while the root's children stay the same.
  XQueryTree(d, root, &root, &parent, &children, &count);
  std::vector<Window> order(children, children + count);
  if (children) XFree(children);
  auto it = std::find(order.begin(), order.end(), top);
  return it == order.end() ? -1 : it - order.begin();
}

GtkWidget* shown_window(const char* title) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_default_size(GTK_WINDOW(w), 300, 200);
  gtk_widget_show_all(w);
  // Not an ASSERT, because that returns without a value and works only in void functions. The
  // caller gets the window even if it never mapped, and has to destroy it.
  EXPECT_TRUE(eventually([&] { return gtk_widget_get_mapped(w); })) << title << " never mapped";
  return w;
}

struct Focus {
  Window window;
  int revert;
};

// With no window holding the focus, X reports the special value `PointerRoot`: keys go to whatever
// window is under the pointer. The tests compare against it.
Focus input_focus() {
  Focus f{};
  XGetInputFocus(xdisplay(), &f.window, &f.revert);
  return f;
}

class BareDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)"; }
};

TEST_F(BareDisplay, RaisingKeepsTheKeyboardWithThePointerAndPutsTheWindowOnTop) {
  GtkWidget* main = shown_window("main");
  GtkWidget* other = shown_window("other");
  // Puts `other` on top explicitly, so the later check that `main` is above it can pass only if
  // `raise_to_front` changed the order.
  gdk_window_raise(gtk_widget_get_window(other));
  gdk_display_sync(gdk_display_get_default());
  ASSERT_GT(stacking_index(xid(other)), stacking_index(xid(main)));
  ASSERT_EQ(input_focus().window, static_cast<Window>(PointerRoot)) << "Xvfb starts with the focus at the pointer";

  raise_to_front(GTK_WINDOW(main));
  gdk_display_sync(gdk_display_get_default());
  // Handles whatever the raise left queued, so that a focus change made from an event handler
  // would show up in the check below.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_GT(stacking_index(xid(main)), stacking_index(xid(other))) << "the window is brought on top";
  // Focus pinned on `main` would take the keyboard from `other` even with the pointer over it.
  EXPECT_EQ(input_focus().window, static_cast<Window>(PointerRoot)) << "focus pinned on window " << input_focus().window;

  // A hidden window is shown again.
  gtk_widget_hide(other);
  // The window has to be unmapped first, or the wait after the raise could succeed on its old
  // state.
  ASSERT_TRUE(eventually([&] { return !gtk_widget_get_mapped(other); }));
  raise_to_front(GTK_WINDOW(other));
  EXPECT_TRUE(eventually([&] { return gtk_widget_get_mapped(other); })) << "the hidden window was not shown";
  EXPECT_EQ(input_focus().window, static_cast<Window>(PointerRoot));
  gtk_widget_destroy(main);
  gtk_widget_destroy(other);
}

Window active_window() {
  Display* d = xdisplay();
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  // Asks for one item of type WINDOW. A missing property or one of another type yields no items,
  // and the result stays 0, which matches no real window.
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &items, &after, &data) == Success &&
      data != nullptr && items == 1) {
    // Xlib hands out 32-bit format items as longs, the size of `Window`, so the cast reads one
    // whole item.
    active = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return active;
}

class WithWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Forked before GTK opens the display, so the child does not inherit the X connection. If
    // openbox cannot be started the child exits, and the wait below reports it.
    wm_ = ::fork();
    if (wm_ == 0) {
      ::setsid();
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(wm_, 0);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
    Display* d = xdisplay();
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // A window manager following the EWMH convention sets this property on the root once it runs.
    // Without the wait, a test could raise windows before anything handles activation.
    ASSERT_TRUE(eventually([&] {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      const bool up = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                         &after, &data) == Success &&
                      items == 1;
      if (data) XFree(data);
      return up;
    })) << "openbox did not take the display";
  }
  static void TearDownTestSuite() {
    // `setsid` made the child leader of its own process group, so the negative id signals openbox
    // and whatever it started in that group. The guard matters: with the initial -1 the target
    // would be process 1.
    if (wm_ > 0) ::kill(-wm_, SIGTERM);
  }
  static inline pid_t wm_ = -1;
};

TEST_F(WithWindowManager, RaisingActivatesTheWindow) {
  GtkWidget* main = shown_window("main");
  GtkWidget* other = shown_window("other");
  raise_to_front(GTK_WINDOW(other));
  // Wait until `other` is active before raising `main`; the change back to `main` then has to come
  // from the second raise, not from the order in which the windows were shown.
  ASSERT_TRUE(eventually([&] { return active_window() == xid(other); })) << "active: " << active_window();
  raise_to_front(GTK_WINDOW(main));
  EXPECT_TRUE(eventually([&] { return active_window() == xid(main); })) << "active: " << active_window();
  EXPECT_GT(stacking_index(xid(main)), stacking_index(xid(other)));
  gtk_widget_destroy(main);
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace quillmere::desktop_shell
