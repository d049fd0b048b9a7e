// A stand-in of the shell's extension manager on the test's session bus (on the shell's own name
// and object, as the shell serves it). Its argument says what it
// knows of the tiling extension: "unknown" (an empty map), "disabled", "enabled-state" (state 1
// without an "enabled" key) or "refuse" (every call is an error reply).
#include <string>

#include "support/bus_standin.h"

namespace {

std::string mode;

const char kXml[] =
    "<node><interface name='org.gnome.Shell.Extensions'>"
    "<method name='GetExtensionInfo'><arg type='s' direction='in'/><arg type='a{sv}' direction='out'/></method>"
    "<method name='EnableExtension'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='DisableExtension'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* call, gpointer) {
  const std::string m = method;
  if (mode == "refuse") {
    g_dbus_method_invocation_return_dbus_error(call, "org.gnome.Shell.Extensions.Error", "refused");
    return;
  }
  if (m == "GetExtensionInfo") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (mode == "disabled") {
      g_variant_builder_add(&b, "{sv}", "state", g_variant_new_double(2.0));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(FALSE));
      g_variant_builder_add(&b, "{sv}", "error", g_variant_new_string(""));
      g_variant_builder_add(&b, "{sv}", "path", g_variant_new_string("/ext/quillmere-tiling"));
    } else if (mode == "enabled-state") {
      g_variant_builder_add(&b, "{sv}", "state", g_variant_new_double(1.0));
      g_variant_builder_add(&b, "{sv}", "error", g_variant_new_string("bridge crashed"));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_string("not a boolean"));
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(a{sv})", &b));
  } else {
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", m == "EnableExtension"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "unknown";
  static const quillmere::test_support::BusStandin standin{"/org/gnome/Shell", kXml, &on_call};
  return quillmere::test_support::run_bus_standin("org.gnome.Shell", standin);
}
