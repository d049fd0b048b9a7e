// The tray icon on a private session bus: without a watcher no tray is shown; with a stand-in
// watcher the item registers, answers its properties, serves its menu, and a click on a menu
// entry or on the icon runs its action.
#include "desktop_shell/status_tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/private_session_bus.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_shell {
namespace {

// Runs `work` on a thread of its own while the default main context (where the tray answers) turns.
template <class Fn>
void while_serving(Fn work) {
  std::atomic<bool> done{false};
  // The bus calls in `work` block until they are answered, and the answers come from the context
  // turned by the calling thread, so `work` needs a thread of its own; run in place it would wait
  // for itself until the call timed out.
  std::thread t([&] {
    work();
    done = true;
    // The loop below may be asleep inside a blocking iteration. Setting `done` first and waking
    // the context second makes sure it looks at the flag again instead of sleeping on.
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  t.join();
}

GDBusConnection* own_connection(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Written by the serving thread and polled by the test thread, hence the mutex; `registered`
// returns a copy so that no reference outlives the lock.
struct Watcher {
  std::mutex mutex;
  std::string service;
  std::string registered() {
    std::lock_guard lock(mutex);
    return service;
  }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* inv, gpointer user) {
    const gchar* name = nullptr;
    // The "&s" format lends a pointer into `params`, so the name is copied into `service` before
    // the invocation is finished.
    g_variant_get(params, "(&s)", &name);
    auto* w = static_cast<Watcher*>(user);
    {
      std::lock_guard lock(w->mutex);
      w->service = name;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
};

class Tray : public ::testing::Test {
 protected:
  quillmere::testing::TempDir dir_;
  // Built from the path of `dir_`, so it must stay declared after it: members are destroyed in
  // reverse order, and the bus goes before its folder.
  quillmere::testing::PrivateSessionBus bus_{dir_.path()};
};

// One test: the process keeps one session-bus connection, to the bus of its first use.
TEST_F(Tray, NoWatcherNoTrayThenTheItemRegistersAndItsMenuRunsItsEntries) {
  EXPECT_EQ(StatusTray::show({}), nullptr);

  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address);
  GDBusConnection* desk = own_connection(address);
  ASSERT_TRUE(desk);
  // The desktop's watcher, served from a thread with its own main context.
  Watcher watcher;
  GMainContext* ctx = g_main_context_new();
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread serving([&] {
    // GDBus delivers method calls to the thread-default context in force at registration. Pushing
    // `ctx` first makes `Watcher::call` run on this thread, which turns it, and not on the default
    // context.
    g_main_context_push_thread_default(ctx);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg type='s' direction='in'/></method></interface></node>", nullptr);
    static const GDBusInterfaceVTable table = {&Watcher::call, nullptr, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name on the bus
    // also finds the object behind it.
    g_dbus_connection_register_object(desk, "/StatusNotifierWatcher", info->interfaces[0], &table, &watcher, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(desk, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    ready = true;
    while (!stop) g_main_context_iteration(ctx, FALSE), g_usleep(1000);
    g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(ctx);
  });
  while (!ready) g_usleep(1000);

  int shown = 0, quit = 0, activated = 0;
  // The callbacks hold references to the counters above, which therefore have to outlive the tray.
  auto tray = StatusTray::show({.activate = [&] { ++activated; },
                                .menu = {{"Quillmere", [&] { ++shown; }}, {"Quit", [&] { ++quit; }}}});
  ASSERT_NE(tray, nullptr);
  // Polls for up to 500 times 10 ms, about 5 seconds, and stops at the first non-empty name.
  for (int i = 0; i < 500 && watcher.registered().empty(); ++i) g_usleep(10000);
  const std::string item = watcher.registered();
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The registered
  // string is also used below as the bus name that the calls go to.
  ASSERT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

  std::string title, labels;
  // "^as" takes a null-terminated array of strings, so this one sends an empty list.
  static const gchar* kNoNames[] = {nullptr};
  while_serving([&] {
    GVariant* v = g_dbus_connection_call_sync(desk, item.c_str(), "/StatusNotifierItem",
                                              "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (v) {
      GVariant* inner = nullptr;
      // Unpacking "(v)" hands over a new reference to the inner value, so both it and the reply
      // are released.
      g_variant_get(v, "(v)", &inner);
      title = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      g_variant_unref(v);
    }
    // In the dbusmenu protocol parent 0 is the root and depth -1 asks for all levels, so one reply
    // holds both entries.
    GVariant* layout = g_dbus_connection_call_sync(desk, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                                   "GetLayout", g_variant_new("(ii^as)", 0, -1, kNoNames), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout) {
      // Printed without type annotations, a boxed string property reads 'label': <'Quit'>, which
      // is the exact form searched for below.
      gchar* text = g_variant_print(layout, FALSE);
      labels = text;
      g_free(text);
      g_variant_unref(layout);
    }
    // Entries are numbered from 1 in menu order. Clicking 2 runs "Quit", hovering over 1 must not
    // run "Quillmere", and 9 matches no entry, so the three events leave `quit` at 1 and `shown`
    // at 0.
    for (auto [id, what] : {std::pair{2, "clicked"}, std::pair{1, "hovered"}, std::pair{9, "clicked"}}) {
      GVariant* r = g_dbus_connection_call_sync(desk, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                                "Event", g_variant_new("(isvu)", id, what, g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    GVariant* r = g_dbus_connection_call_sync(desk, item.c_str(), "/StatusNotifierItem",
                                              "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  });
  EXPECT_EQ(title, "Quillmere");
  EXPECT_NE(labels.find("'label': <'Quillmere'>"), std::string::npos) << labels;
  EXPECT_NE(labels.find("'label': <'Quit'>"), std::string::npos) << labels;
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(shown, 0);  // hovering runs nothing; an unknown entry is ignored
  EXPECT_EQ(activated, 1);

  // The tray goes while the watcher is still served. The thread is joined before the context and
  // the connection are released, because its loop uses both.
  tray.reset();
  stop = true;
  serving.join();
  g_main_context_unref(ctx);
  g_object_unref(desk);
}

}  // namespace
}  // namespace quillmere::desktop_shell
