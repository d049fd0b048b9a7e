#include "shell_tiling/extension.h"

#include <gio/gio.h>
#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "app/log.h"
#include "window_tracker/helper_run.h"

namespace quillmere::shell_tiling {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::shell_tiling";
constexpr gint kTimeoutMs = 5000;

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// A connection of the call's own; the error text of a failure to open one.
Result<GDBusConnection*> own_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail(error_text(error));
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!c) return fail(error_text(error));
  return c;
}

Result<GVariant*> call_extensions(const char* method, const char* reply_type) {
  auto c = own_connection();
  if (!c) return fail("extensions api absent: " + c.error());
  GError* error = nullptr;
  // The shell serves its extension manager on its own name and object; the name
  // "org.gnome.Shell.Extensions" belongs to the separate Extensions application, which is never
  // running with it.
  GVariant* reply = g_dbus_connection_call_sync(*c, "org.gnome.Shell", "/org/gnome/Shell",
                                                "org.gnome.Shell.Extensions", method,
                                                g_variant_new("(s)", kExtensionUuid), G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
  g_dbus_connection_close_sync(*c, nullptr, nullptr);
  g_object_unref(*c);
  if (!reply) return fail(fmt::format("{} failed: {}", method, error_text(error)));
  return reply;
}

}  // namespace

ExtensionState extension_state_from_raw(double raw) {
  if (std::isnan(raw) || raw < 0) return ExtensionState::Other;
  const double whole = std::trunc(raw);
  if (whole == 1) return ExtensionState::Enabled;
  if (whole == 2) return ExtensionState::Disabled;
  return ExtensionState::Other;
}

std::filesystem::path extension_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !g_utf8_validate(home, -1, nullptr) || *home == '\0') return {};
  return std::filesystem::path(home) / ".local/share/gnome-shell/extensions" / kExtensionUuid;
}

Result<ExtensionInfo> extension_info() {
  ExtensionInfo info;
  const auto dir = extension_dir();
  std::error_code ec;
  info.on_disk = !dir.empty() && std::filesystem::exists(dir, ec);
  auto reply = call_extensions("GetExtensionInfo", "(a{sv})");
  if (!reply) return fail(reply.error());
  GVariant* map = g_variant_get_child_value(*reply, 0);
  if (g_variant_n_children(map) == 0) {
    info.detail = "the shell does not know the extension";
  } else {
    info.known = true;
    gdouble state = 0;
    if (g_variant_lookup(map, "state", "d", &state)) info.state = extension_state_from_raw(state);
    gboolean flag = FALSE;
    if (g_variant_lookup(map, "enabled", "b", &flag)) info.enabled = flag;
    flag = FALSE;
    if (g_variant_lookup(map, "canChange", "b", &flag)) info.can_change = flag;
    const gchar* text = nullptr;
    if (g_variant_lookup(map, "error", "&s", &text) && *text) info.error = text;
    text = nullptr;
    if (g_variant_lookup(map, "path", "&s", &text)) info.detail = text;
  }
  g_variant_unref(map);
  g_variant_unref(*reply);
  return info;
}

Result<bool> set_extension_enabled(bool enabled) {
  const char* method = enabled ? "EnableExtension" : "DisableExtension";
  auto reply = call_extensions(method, "(b)");
  if (!reply) return fail(reply.error());
  gboolean answer = FALSE;
  g_variant_get(*reply, "(b)", &answer);
  g_variant_unref(*reply);
  app::log_info(kTarget, "[495K-F] {} \u2192 {}", method, answer ? "true" : "false");
  return answer != FALSE;
}

std::optional<std::uint32_t> parse_gap(std::string_view text) {
  auto trim = [](std::string_view& t) {
    while (!t.empty() && g_ascii_isspace(t.front())) t.remove_prefix(1);
    while (!t.empty() && g_ascii_isspace(t.back())) t.remove_suffix(1);
  };
  trim(text);
  while (text.starts_with("uint32 ")) text.remove_prefix(7);
  trim(text);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

tiling_geometry::GapSettings read_gap_settings() {
  auto read = [](const char* key) -> std::uint32_t {
    auto run = window_tracker::run_helper("gsettings", {"get", "org.gnome.shell.extensions.zorin-tiling-shell", key});
    if (!run) return 4;
    gchar* valid = g_utf8_make_valid(run->out.data(), static_cast<gssize>(run->out.size()));
    const auto value = parse_gap(valid);
    g_free(valid);
    return value.value_or(4);
  };
  const std::uint32_t inner = read("inner-gaps");
  const std::uint32_t outer = read("outer-gaps");
  return {inner, outer};
}

}  // namespace quillmere::shell_tiling
