#include "window_tracker/gnome.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/log.h"

namespace quillmere::window_tracker {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::window_tracker::gnome";
constexpr int kCallTimeoutMs = 5000;

struct SourceSlot {
  std::mutex mutex;
  ShellBridgeSource source;
};
SourceSlot& source_slot() {
  static auto* slot = new SourceSlot;
  return *slot;
}

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// One call on a session-bus connection of its own (a test's or a restarted session's bus is never
// held over), closed when it returns.
Result<VariantPtr> call(const char* destination, const char* path, const char* interface, const char* method,
                        GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return fail("session D-Bus connection failed: " + error_text(error));
  }
  GDBusConnection* own = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!own) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return fail("session D-Bus connection failed: " + error_text(error));
  }
  GVariant* reply = g_dbus_connection_call_sync(own, destination, path, interface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kCallTimeoutMs, nullptr, &error);
  g_dbus_connection_close_sync(own, nullptr, nullptr);
  g_object_unref(own);
  if (!reply) return fail(error_text(error));
  return VariantPtr(reply);
}

std::optional<std::string> prop_string(GVariant* props, const char* key) {
  GVariant* value = g_variant_lookup_value(props, key, G_VARIANT_TYPE_STRING);
  if (!value) return std::nullopt;
  std::string out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return out;
}

bool prop_bool(GVariant* props, const char* key) {
  GVariant* value = g_variant_lookup_value(props, key, G_VARIANT_TYPE_BOOLEAN);
  if (!value) return false;
  const bool out = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  return out;
}

void focused_first(std::vector<VisibleWindow>& windows) {
  std::stable_sort(windows.begin(), windows.end(),
                   [](const VisibleWindow& a, const VisibleWindow& b) { return a.is_focused && !b.is_focused; });
}

Result<VariantPtr> introspect_windows() {
  auto reply = call("org.gnome.Shell", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect", "GetWindows",
                    nullptr, "(a{ta{sv}})");
  if (!reply) return fail("org.gnome.Shell.Introspect.GetWindows failed: " + reply.error());
  return reply;
}

// The extension's windows, when Introspect was refused with `refusal`.
Result<std::vector<ShellBridgeWindow>> bridge_windows(const std::string& refusal) {
  ShellBridgeSource source;
  {
    auto& slot = source_slot();
    std::lock_guard lock(slot.mutex);
    source = slot.source;
  }
  if (!source) return fail(refusal);
  auto windows = source();
  if (!windows) {
    return fail(fmt::format("{}; the program's shell extension did not answer either: {}", refusal, windows.error()));
  }
  app::log_record(kTarget, spdlog::level::debug,
                  fmt::format("the shell refused Introspect ({}); windows from the program's extension", refusal));
  return windows;
}

}  // namespace

void set_shell_bridge_source(ShellBridgeSource source) {
  auto& slot = source_slot();
  std::lock_guard lock(slot.mutex);
  slot.source = std::move(source);
}

bool is_gnome_session() {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", "org.gnome.Shell"), "(b)");
  if (!reply) {
    app::log_record(kTarget, spdlog::level::debug, "no GNOME Shell on the session bus: " + reply.error());
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply->get(), "(b)", &owned);
  return owned != FALSE;
}

std::string gnome_app_name(const std::optional<std::string>& app_id, const std::optional<std::string>& wm_class) {
  std::string name = app_id ? *app_id : wm_class ? *wm_class : "unknown";
  constexpr std::string_view kSuffix = ".desktop";
  while (name.size() >= kSuffix.size() && name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::vector<VisibleWindow> map_introspect_windows(GVariant* windows) {
  std::vector<VisibleWindow> out;
  if (!windows || !g_variant_is_of_type(windows, G_VARIANT_TYPE("a{ta{sv}}"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, windows);
  guint64 id = 0;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "{t@a{sv}}", &id, &props)) {
    auto title = prop_string(props, "title");
    if (title && !title->empty()) {
      VisibleWindow w;
      w.id = id;
      w.app_name = gnome_app_name(prop_string(props, "app-id"), prop_string(props, "wm-class"));
      w.title = *title;
      w.inferred_path = infer_path_from_title(*title);
      w.is_focused = prop_bool(props, "has-focus");
      w.is_house_app = is_house_app_title(*title);
      out.push_back(std::move(w));
    }
    g_variant_unref(props);
  }
  focused_first(out);
  return out;
}

std::vector<VisibleWindow> map_bridge_windows(const std::vector<ShellBridgeWindow>& windows) {
  std::vector<VisibleWindow> out;
  for (const auto& b : windows) {
    if (b.title.empty()) continue;
    VisibleWindow w;
    w.id = b.id;
    w.app_name = gnome_app_name(b.app_id.empty() ? std::nullopt : std::optional(b.app_id),
                                b.wm_class.empty() ? std::nullopt : std::optional(b.wm_class));
    w.title = b.title;
    w.inferred_path = infer_path_from_title(b.title);
    w.is_focused = b.focused;
    w.is_house_app = is_house_app_title(b.title);
    w.geometry = b.geometry;
    out.push_back(std::move(w));
  }
  focused_first(out);
  return out;
}

Result<std::vector<VisibleWindow>> gnome_visible_windows() {
  auto reply = introspect_windows();
  if (reply) {
    GVariant* map = g_variant_get_child_value(reply->get(), 0);
    auto out = map_introspect_windows(map);
    g_variant_unref(map);
    return out;
  }
  auto bridged = bridge_windows(reply.error());
  if (!bridged) return fail(bridged.error());
  return map_bridge_windows(*bridged);
}

Result<ActiveWindow> GnomeBackend::active_window() {
  auto windows = gnome_visible_windows();
  if (!windows) return fail(windows.error());
  for (const auto& w : *windows) {
    if (w.is_focused) return ActiveWindow{w.app_name, w.title, w.inferred_path};
  }
  return fail("no focused window on the GNOME desktop");
}

Status GnomeBackend::start_active_window_tracking(app::AppHandlePtr app) {
  return start_polled_active_tracking(std::move(app));
}

Status GnomeBackend::stop_active_window_tracking() {
  tracking_flag() = false;
  return {};
}

Result<std::vector<VisibleWindow>> GnomeBackend::visible_windows() { return gnome_visible_windows(); }

Status GnomeBackend::start_tracking(app::AppHandlePtr app) { return start_polled_visible_tracking(std::move(app)); }

Status GnomeBackend::stop_tracking() {
  tracking_visible_flag() = false;
  return {};
}

Status GnomeBackend::subscribe_geometry(std::uint64_t, app::AppHandlePtr) {
  return fail("geometry subscriptions are not supported on GNOME (the shell tells other programs no window's place)");
}

Status GnomeBackend::unsubscribe_geometry(std::uint64_t) { return {}; }

}  // namespace quillmere::window_tracker
