#include "shell_tiling/bridge.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "app/log.h"

namespace quillmere::shell_tiling {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::shell_tiling";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// One call on a connection of its own; the reply checked against `reply_type`.
Result<VariantPtr> call(const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  // A connection of the call's own (not the process's shared one), closed when it returns.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return fail(error_text(error));
  }
  GDBusConnection* own = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!own) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return fail(error_text(error));
  }
  GVariant* reply = g_dbus_connection_call_sync(own, kBusName, kObjectPath, kInterface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<gint>(kCallTimeout.count()), nullptr, &error);
  g_dbus_connection_close_sync(own, nullptr, nullptr);
  g_object_unref(own);
  if (!reply) return fail(error_text(error));
  return VariantPtr(reply);
}

}  // namespace

nlohmann::ordered_json to_json(const ShellWindow& w) {
  return {{"id", w.id},   {"wm_class", w.wm_class}, {"app_id", w.app_id}, {"title", w.title},
          {"pid", w.pid}, {"x", w.x},               {"y", w.y},           {"width", w.width},
          {"height", w.height}, {"window_type", w.window_type}};
}

nlohmann::ordered_json to_json(const std::vector<ShellWindow>& windows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& w : windows) out.push_back(to_json(w));
  return out;
}

nlohmann::ordered_json to_json(const BridgeStatus& s) {
  return {{"available", s.available},
          {"version", s.version ? nlohmann::ordered_json(*s.version) : nlohmann::ordered_json(nullptr)},
          {"detail", s.detail}};
}

Result<WindowOpenedArgs> window_opened_args(GVariant* body) {
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ssssui)"))) {
    return fail(fmt::format("a WindowOpened signal of type {} instead of (ssssui)",
                            body ? g_variant_get_type_string(body) : "()"));
  }
  const gchar *id, *wm_class, *app_id, *title;
  guint32 pid;
  gint32 type;
  g_variant_get(body, "(&s&s&s&sui)", &id, &wm_class, &app_id, &title, &pid, &type);
  return WindowOpenedArgs{id, wm_class, app_id, title, pid, type};
}

Result<bool> move_window(const std::string& id, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height, bool animate) {
  auto reply = call("MoveWindow", g_variant_new("(siiiib)", id.c_str(), x, y, width, height, animate), "(b)");
  if (!reply) return fail(reply.error());
  gboolean moved = FALSE;
  g_variant_get(reply->get(), "(b)", &moved);
  return moved != FALSE;
}

Result<std::vector<ShellWindow>> list_windows() {
  auto reply = call("ListWindows", nullptr, "(a(ssssuiiiii))");
  if (!reply) return fail(reply.error());
  std::vector<ShellWindow> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(a(ssssuiiiii))", &iter);
  const gchar *id, *wm_class, *app_id, *title;
  guint32 pid;
  gint32 x, y, w, h, type;
  while (g_variant_iter_next(iter, "(&s&s&s&suiiiii)", &id, &wm_class, &app_id, &title, &pid, &x, &y, &w, &h, &type)) {
    out.push_back(ShellWindow{id, wm_class, app_id, title, pid, x, y, w, h, type});
  }
  g_variant_iter_free(iter);
  return out;
}

Result<Area> work_area_at(std::int32_t x, std::int32_t y) {
  auto reply = call("WorkAreaAt", g_variant_new("(ii)", x, y), "(iiii)");
  if (!reply) return fail(reply.error());
  Area a;
  g_variant_get(reply->get(), "(iiii)", &a.x, &a.y, &a.width, &a.height);
  return a;
}

Result<bool> activate_window(const std::string& id) {
  auto reply = call("ActivateWindow", g_variant_new("(s)", id.c_str()), "(b)");
  if (!reply) return fail(reply.error());
  gboolean done = FALSE;
  g_variant_get(reply->get(), "(b)", &done);
  return done != FALSE;
}

Result<std::string> focused_window() {
  auto reply = call("FocusedWindow", nullptr, "(s)");
  if (!reply) return fail(reply.error());
  const gchar* id = nullptr;
  g_variant_get(reply->get(), "(&s)", &id);
  return std::string(id);
}

Result<std::vector<window_tracker::ShellBridgeWindow>> windows_for_tracking() {
  auto windows = list_windows();
  if (!windows) return fail(windows.error());
  const auto focused = focused_window();
  std::vector<window_tracker::ShellBridgeWindow> out;
  for (const auto& w : *windows) {
    window_tracker::ShellBridgeWindow b;
    const auto [end, ec] = std::from_chars(w.id.data(), w.id.data() + w.id.size(), b.id);
    if (ec != std::errc() || end != w.id.data() + w.id.size()) continue;
    b.wm_class = w.wm_class;
    b.app_id = w.app_id;
    b.title = w.title;
    b.focused = focused && !focused->empty() && *focused == w.id;
    if (w.width > 0 && w.height > 0) {
      b.geometry = window_tracker::WindowGeometry{w.x, w.y, static_cast<std::uint32_t>(w.width),
                                                  static_cast<std::uint32_t>(w.height)};
    }
    out.push_back(std::move(b));
  }
  return out;
}


BridgeStatus bridge_status() {
  auto reply = call("Version", nullptr, "(s)");
  if (!reply) return BridgeStatus{false, std::nullopt, "absent: " + reply.error()};
  const gchar* version = nullptr;
  g_variant_get(reply->get(), "(&s)", &version);
  const std::string v = version;
  if (v != kBridgeVersion) {
    app::log_warn(kTarget,
                  "[SPEC_643] the session's tiling bridge is v{} but the engine ships v{} \u2014 reinstall the bundled "
                  "extension and re-login, or every tiling command degrades",
                  v, kBridgeVersion);
  }
  return BridgeStatus{true, v, "linked"};
}

}  // namespace quillmere::shell_tiling
