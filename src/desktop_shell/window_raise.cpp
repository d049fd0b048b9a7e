#include "desktop_shell/window_raise.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quillmere::desktop_shell {

namespace {

// gtk_window_present falls back to setting the X input focus itself when the window manager does
// not announce _NET_ACTIVE_WINDOW (or there is no manager at all).
bool activation_pins_focus(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  return GDK_IS_X11_SCREEN(screen) &&
         !gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
#else
  (void)window;
  return false;
#endif
}

}  // namespace

void raise_to_front(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  if (!activation_pins_focus(window)) {
    gtk_window_present(window);
    return;
  }
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_raise(native);
}

}  // namespace quillmere::desktop_shell
