/*
 * Sends desktop notifications and launcher badge updates over D-Bus. Each send opens a SessionBus
 * of its own, makes one blocking exchange and closes it, so no connection state is shared between
 * calls or threads. send_notify and emit_launcher_entry return their errors, while notify_os and
 * taskbar_badge_set turn the outcome into a log record: info when sent, debug when not. A desktop
 * without these services therefore costs the caller nothing but the attempt.
 */
#include "desktop_integration/shell_notices.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "app/log.h"
#include "utils/text.h"

namespace quillmere::desktop_integration {

using app::log_record;

namespace {

constexpr std::string_view kNotificationsTarget = "quillmere_engine::notifications";
constexpr std::string_view kTaskbarTarget = "quillmere_engine::taskbar";

// Takes ownership of the error and frees it, so the pointer must not be used afterwards. A null
// error gives a fixed text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A private connection to the session bus with a main context of this call alone, so that
// nothing the call subscribes to (the proxy's name-owner watch) lands on another thread's context.
// Closed and released when the call ends.
class SessionBus {
 public:
  // The context is pushed on the calling thread and must be popped on the same one, so an object
  // of this class has to stay a local of the call that made it.
  SessionBus() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  // The connection is closed while its context is still in place, and the context is popped before
  // its reference is dropped.
  ~SessionBus() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  Status open() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // Connecting by address gives a new connection, where g_bus_get_sync would return the
      // process's shared one, which must not be closed here. The message-bus flag makes GIO
      // register with the bus daemon, without which calls to named services would not work. If the
      // address lookup failed, bus_ stays null and the error is still the lookup's.
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!bus_) return fail(fmt::format("DBus session connection failed: {}", take_error(error)));
    return {};
  }
  GDBusConnection* get() const { return bus_; }

 private:
  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::string launcher_entry_uri() { return "application://" QM_APPLICATION_ID ".desktop"; }

Status send_notify(const std::string& summary, const std::string& body) {
  SessionBus bus;
  if (auto st = bus.open(); !st) return st;
  GError* error = nullptr;
  // The proxy serves a single method call, so loading properties and connecting signals are
  // switched off.
  GDBusProxy* proxy = g_dbus_proxy_new_sync(
      bus.get(),
      static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
      nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      nullptr, &error);
  if (!proxy) return fail(fmt::format("notifications proxy failed: {}", take_error(error)));
  // The two null arguments stand for an empty action list and an empty hint dictionary. The final
  // -1 in the tuple leaves the expiry to the notification server, and the -1 after the flags
  // selects GDBus's default call time-out.
  GVariant* reply = g_dbus_proxy_call_sync(
      proxy, "Notify",
      g_variant_new("(susssasa{sv}i)", "Quillmere", guint32{0}, "", summary.c_str(), body.c_str(), nullptr, nullptr,
                    gint32{-1}),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(proxy);
  if (!reply) return fail(fmt::format("Notify call failed: {}", take_error(error)));
  guint32 id = 0;
  // The type is checked before unpacking, because g_variant_get requires a value that matches its
  // format string.
  const bool typed = g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"));
  if (typed) g_variant_get(reply, "(u)", &id);
  // Copied before the unref, since the type string belongs to the reply.
  std::string shape = typed ? "" : g_variant_get_type_string(reply);
  g_variant_unref(reply);
  if (!typed) return fail(fmt::format("Notify call failed: unexpected reply type {}", shape));
  // The notification specification gives a shown notification an id above zero.
  if (id == 0) return fail("the shell refused the notification (id 0)");
  return {};
}

Status emit_launcher_entry(const std::string& app_uri, std::int64_t count, bool visible) {
  SessionBus bus;
  if (auto st = bus.open(); !st) return st;
  // Lives on the stack and is used up when g_variant_new builds the signal's arguments, so it
  // needs no clearing afterwards.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(visible));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(0.0));
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(FALSE));
  // Shared by the two steps below: the flush is skipped when emitting fails, so it holds the error
  // of the step that failed.
  GError* error = nullptr;
  // A broadcast: no destination. The flush makes sure the signal left before the connection closes.
  const bool sent = g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/canonical/unity/launcherentry/0",
                                                  "com.canonical.Unity.LauncherEntry", "Update",
                                                  g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error) &&
                    g_dbus_connection_flush_sync(bus.get(), nullptr, &error);
  if (!sent) return fail(fmt::format("LauncherEntry Update failed: {}", take_error(error)));
  return {};
}

// The title comes from the page: escaped, so that it can never end the log record.
void notify_os(const std::string& title, const std::string& body) {
  if (auto st = send_notify(title, body); st)
    log_record(kNotificationsTarget, spdlog::level::info,
               fmt::format("[notifications] sent: {}", utils::escape_control_characters(title)));
  else
    log_record(kNotificationsTarget, spdlog::level::debug, fmt::format("[notifications] {}", st.error()));
}

// The count is sent even when the badge is hidden; visibility travels as a separate property.
void taskbar_badge_set(std::int64_t count, bool visible) {
  if (auto st = emit_launcher_entry(launcher_entry_uri(), count, visible); st)
    log_record(kTaskbarTarget, spdlog::level::info,
               fmt::format("[taskbar-badge] Update emitted (count={}, visible={})", count, visible));
  else
    log_record(kTaskbarTarget, spdlog::level::debug, fmt::format("[taskbar-badge] {}", st.error()));
}

}  // namespace quillmere::desktop_integration
