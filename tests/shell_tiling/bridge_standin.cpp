// A stand-in of the tiling bridge on the test's session bus: it answers the bridge's methods with a
// fixed desktop of three windows. Its first argument is the version it reports, or "hang" for a
// bridge that never answers. With a second argument, a process id, it shows instead a desktop with
// that process's hub and windows beside other windows, and prints each move it is asked for
// ("move <id> <x> <y> <width> <height> <animate>"). EmitWindowOpened and EmitMalformed make it send
// a WindowOpened signal (a well-formed one with the call's arguments, or one of another shape).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/bus_standin.h"

namespace {

std::string version;
long hub_pid = -1;

const char kXml[] =
    "<node><interface name='org.quillmere.ShellTiling'>"
    "<method name='MoveWindow'><arg type='s' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='b' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='ListWindows'><arg type='a(ssssuiiiii)' direction='out'/></method>"
    "<method name='WorkAreaAt'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='i' direction='out'/><arg type='i' direction='out'/><arg type='i' direction='out'/>"
    "<arg type='i' direction='out'/></method>"
    "<method name='ActivateWindow'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='Version'><arg type='s' direction='out'/></method>"
    "<method name='EmitWindowOpened'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='EmitMalformed'></method>"
    "<signal name='WindowOpened'><arg type='s'/><arg type='s'/><arg type='s'/><arg type='s'/><arg type='u'/>"
    "<arg type='i'/></signal>"
    "</interface></node>";

void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
             GDBusMethodInvocation* call, gpointer) {
  const std::string m = method;
  if (version == "hang") return;  // never answered
  if (m == "Version") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(s)", version.c_str()));
  } else if (m == "ListWindows" && hub_pid > 0) {
    const auto me = static_cast<guint32>(hub_pid);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ssssuiiiii)"));
    g_variant_builder_add(&b, "(ssssuiiiii)", "3", "Gedit", "org.gnome.gedit", "notes", 40u, 100, 100, 800, 600, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "1", "quillmere", "", "Quillmere", me, 1288, 31, 626, 1045, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "12", "quillmere", "", "Quillmere \u2014 Files", me, 300, 300, 600, 400, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "5", "quillmere", "", "Quillmere \u2014 Editor", me, 200, 200, 600, 400, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "abc", "quillmere", "", "Quillmere \u2014 Odd", me, 0, 0, 10, 10, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "7", "quillmere", "", "Quillmere \u2014 BindingOverlay:binding-overlay-3",
                          me, 96, 96, 816, 616, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "2", "Gedit", "org.gnome.gedit", "Save?", 40u, 10, 10, 300, 120, 3);
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ssssuiiiii))", &b));
  } else if (m == "ListWindows") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ssssuiiiii)"));
    g_variant_builder_add(&b, "(ssssuiiiii)", "3", "Gedit", "org.gnome.gedit", "notes", 40u, -1900, 30, 800, 600, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "1", "quillmere", "", "Quillmere", 41u, 1288, 4, 628, 1072, 0);
    g_variant_builder_add(&b, "(ssssuiiiii)", "2", "Gedit", "org.gnome.gedit", "Save?", 40u, 10, 10, 300, 120, 3);
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ssssuiiiii))", &b));
  } else if (m == "WorkAreaAt") {
    gint32 x, y;
    g_variant_get(args, "(ii)", &x, &y);
    if (x < 0) g_dbus_method_invocation_return_value(call, g_variant_new("(iiii)", -1920, 0, 1920, 1080));
    else g_dbus_method_invocation_return_value(call, g_variant_new("(iiii)", 0, 27, 1920, 1053));
  } else if (m == "MoveWindow") {
    const gchar* id;
    gint32 x, y, w, h;
    gboolean animate;
    g_variant_get(args, "(&siiiib)", &id, &x, &y, &w, &h, &animate);
    std::printf("move %s %d %d %d %d %s\n", id, x, y, w, h, animate ? "true" : "false");
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", std::string(id) != "9"));
  } else if (m == "EmitWindowOpened" || m == "EmitMalformed") {
    // The tests' own trigger: the stand-in announces a new window as the bridge would.
    GVariant* body = m == "EmitMalformed" ? g_variant_new("(ss)", "x", "y") : g_variant_ref(args);
    g_dbus_connection_emit_signal(bus, nullptr, "/org/quillmere/ShellTiling", "org.quillmere.ShellTiling",
                                  "WindowOpened", body, nullptr);
    if (m != "EmitMalformed") g_variant_unref(args);
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (m == "ActivateWindow") {
    const gchar* id;
    g_variant_get(args, "(&s)", &id);
    if (std::string(id) == "bad") {
      g_dbus_method_invocation_return_dbus_error(call, "org.quillmere.ShellTiling.Error.NoWindow", "no window bad");
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", std::string(id) == "2"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  version = argc > 1 ? argv[1] : "0.6.0";
  if (argc > 2) hub_pid = std::atol(argv[2]);
  static const quillmere::test_support::BusStandin standin{"/org/quillmere/ShellTiling", kXml, &on_call};
  return quillmere::test_support::run_bus_standin("org.quillmere.ShellTiling", standin);
}
