// The frame of a test's stand-in for a desktop service on the session bus: it owns the service's
// name, serves one interface at one object path, prints "ready" once the name is its own (the
// test waits for that line) and exits with 3 if the name is lost.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace quillmere::test_support {

struct BusStandin {
  const char* object_path;
  const char* introspection_xml;
  GDBusInterfaceMethodCallFunc on_call;
};

inline int run_bus_standin(const char* bus_name, const BusStandin& standin) {
  static const BusStandin* served = nullptr;
  served = &standin;
  auto on_bus = [](GDBusConnection* bus, const gchar*, gpointer) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(served->introspection_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {served->on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, served->object_path, info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
  };
  auto on_name = [](GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
  };
  auto on_lost = [](GDBusConnection*, const gchar*, gpointer) { std::exit(3); };
  g_bus_own_name(G_BUS_TYPE_SESSION, bus_name, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost, nullptr,
                 nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace quillmere::test_support
