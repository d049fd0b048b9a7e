// What a listener on the bus hears of the tiling extension's WindowOpened signal: a subscription on
// a connection of its own, dispatched on a main context of its own that is the thread's default
// while the watch lives (so make, read and drop it on one thread). The caller links the
// shell_tiling module.
#pragma once

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "shell_tiling/bridge.h"

namespace quillmere::testing {

class WindowOpenedWatch {
 public:
  // Subscribes on a new connection to the bus at `bus_address`; the subscription is in place at the
  // bus when the constructor returns (a call on the same connection has been answered).
  explicit WindowOpenedWatch(const std::string& bus_address) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    auto on_signal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* body,
                         gpointer data) {
      if (auto args = shell_tiling::window_opened_args(body))
        static_cast<std::vector<shell_tiling::WindowOpenedArgs>*>(data)->push_back(std::move(*args));
    };
    subscription_ = g_dbus_connection_signal_subscribe(bus_, shell_tiling::kBusName, shell_tiling::kInterface,
                                                       "WindowOpened", shell_tiling::kObjectPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &seen_, nullptr);
    GVariant* ping = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (ping) g_variant_unref(ping);
  }

  ~WindowOpenedWatch() {
    if (bus_) {
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    dispatch();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  WindowOpenedWatch(const WindowOpenedWatch&) = delete;
  WindowOpenedWatch& operator=(const WindowOpenedWatch&) = delete;

  bool connected() const { return bus_ != nullptr; }

  // The well-formed signals heard since the watch began or the last take, oldest first; what has
  // arrived is dispatched first.
  const std::vector<shell_tiling::WindowOpenedArgs>& seen() {
    dispatch();
    return seen_;
  }

  // The well-formed signals heard since the last take, oldest first.
  std::vector<shell_tiling::WindowOpenedArgs> take() {
    dispatch();
    return std::exchange(seen_, {});
  }

 private:
  void dispatch() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::vector<shell_tiling::WindowOpenedArgs> seen_;
};

}  // namespace quillmere::testing
