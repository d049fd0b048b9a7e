// A stand-in for the desktop's screenshot portal on a test's private session bus: it owns
// org.freedesktop.portal.Desktop, serves org.freedesktop.portal.Screenshot.Screenshot and answers
// each request with the Response signal on the request object the caller predicted from its
// handle token, as the real portal does. Its answer comes from QM_PORTAL_ANSWER: "grant <uri>",
// "cancel", "end", "code <n>" or "silent" (no answer). It prints "ready" once it owns the name, and
// appends each call's handle token to the file QM_PORTAL_LOG.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/bus_standin.h"

namespace {

const char kXml[] =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='Screenshot'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method></interface></node>";

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Screenshot") != 0) return;
  const gchar* parent = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
  const gchar* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  if (const char* log = std::getenv("QM_PORTAL_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", token);
      std::fclose(f);
    }
  }
  std::string name = sender + 1;
  for (char& c : name)
    if (c == '.') c = '_';
  const std::string path = std::string("/org/freedesktop/portal/desktop/request/") + name + "/" + token;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  const std::string answer = std::getenv("QM_PORTAL_ANSWER") ? std::getenv("QM_PORTAL_ANSWER") : "silent";
  guint32 code = 0;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (answer.rfind("grant ", 0) == 0) {
    g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(answer.c_str() + 6));
  } else if (answer == "cancel") {
    code = 1;
  } else if (answer == "end") {
    code = 2;
  } else if (answer.rfind("code ", 0) == 0) {
    code = static_cast<guint32>(std::strtoul(answer.c_str() + 5, nullptr, 10));
  } else {
    g_variant_builder_clear(&results);
    g_variant_unref(options);
    return;
  }
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", code, &results), nullptr);
  g_variant_unref(options);
}

}  // namespace

int main() {
  return quillmere::test_support::run_bus_standin("org.freedesktop.portal.Desktop", {"/org/freedesktop/portal/desktop", kXml, &on_call});
}
