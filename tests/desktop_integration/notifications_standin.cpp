// A stand-in for the desktop's notification service on a test's private session bus: it owns
// org.freedesktop.Notifications, serves Notify with the service's own signature (so a call of any
// other shape is refused by the bus library), appends each call's arguments, printed as a GVariant,
// as one line to the file QM_NOTIFY_LOG, and answers with the id QM_NOTIFY_ID (default 1). It
// prints "ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/bus_standin.h"

namespace {

const char kXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method></interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Notify") != 0) return;
  if (const char* log = std::getenv("QM_NOTIFY_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      gchar* text = g_variant_print(parameters, TRUE);
      std::fprintf(f, "%s\n", text);
      g_free(text);
      std::fclose(f);
    }
  }
  const char* id = std::getenv("QM_NOTIFY_ID");
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u)", static_cast<guint32>(id ? std::strtoul(id, nullptr, 10) : 1)));
}

}  // namespace

int main() {
  return quillmere::test_support::run_bus_standin("org.freedesktop.Notifications",
                                                  {"/org/freedesktop/Notifications", kXml, &on_call});
}
