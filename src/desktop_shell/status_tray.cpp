/*
 * Puts a tray item and its menu on the session bus as two exported objects and answers the
 * desktop's calls on them. StatusTray::show() checks for a watcher, exports both objects, takes a
 * bus name and registers that name with the watcher, in that order, so the desktop can query the
 * objects as soon as it learns of them. From then on GDBus calls the handlers in the two tables,
 * which read the options kept in State through a raw pointer. That pointer is why State lives on
 * the heap and why the destructor unregisters the objects before State goes away.
 */
#include "desktop_shell/status_tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace quillmere::desktop_shell {

namespace {

// The watcher is given just a bus name, so the item sits at this conventional path. The menu's
// path is free to choose, as the item reports it in its "Menu" property.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// GDBus checks incoming calls against this description before a handler runs: undeclared methods
// and wrong argument types are refused there. A new method or property must be added both here and
// in the handlers.
constexpr const char* kItemXml = R"XML(<node><interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
<property name="IconName" type="s" access="read"/><property name="Menu" type="o" access="read"/>
<property name="ItemIsMenu" type="b" access="read"/>
<method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)XML";

// The argument types declared here are what lets menu_call unpack its parameters without checking
// them again.
constexpr const char* kMenuXml = R"XML(<node><interface name="com.canonical.dbusmenu">
<property name="Version" type="u" access="read"/><property name="Status" type="s" access="read"/>
<method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
<arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
<method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/>
<arg type="a(ia{sv})" direction="out"/></method>
<method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
<arg type="u" direction="in"/></method>
<method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>)XML";

// Returns a floating reference, which the container it is placed into takes over; a caller that
// did not insert it would have to release it. Used by both layout() and GetGroupProperties, so the
// two describe an entry alike.
GVariant* entry_props(const TrayEntry& e) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e.label.c_str()));
  g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&props);
}

}  // namespace

// Its address is handed to GDBus as user data and must not change while the objects are
// registered; moving the unique_ptr leaves it in place.
struct StatusTray::State {
  TrayOptions options;
  GDBusConnection* bus = nullptr;
  // Zero means not registered, as GDBus does not hand out 0 as a valid id; the destructor relies
  // on this.
  guint item_id = 0;
  guint menu_id = 0;
  GDBusNodeInfo* item_info = nullptr;
  GDBusNodeInfo* menu_info = nullptr;
  std::string name;

  // Builds the reply to GetLayout: a revision number, then the root item with the entries as its
  // children. Ids are the position plus one, since 0 is the root: a menu of two entries gets ids 1
  // and 2. The Event handler reverses this, so both must change together.
  GVariant* layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (std::size_t i = 0; i < options.menu.size(); ++i) {
      // Entries have no submenus, yet the item type demands a child list, so an empty one is
      // passed. g_variant_new consumes a builder, which is why a fresh one is made for each entry.
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(&children, "v",
                            g_variant_new("(i@a{sv}av)", static_cast<gint32>(i + 1), entry_props(options.menu[i]), &none));
    }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    // The revision stays at 1 because the menu does not change after show().
    return g_variant_new("(u(ia{sv}av))", 1u, 0, &root, &children);
  }
};

namespace {

void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer user) {
  auto* s = static_cast<StatusTray::State*>(user);
  // The click coordinates are ignored. The other declared methods, such as Scroll, have no effect
  // but still get an empty reply, so the caller does not wait for a time-out.
  if (g_strcmp0(method, "Activate") == 0 && s->options.activate) s->options.activate();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer user) {
  auto* s = static_cast<StatusTray::State*>(user);
  if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
  if (g_strcmp0(name, "Id") == 0) return g_variant_new_string(s->options.id.c_str());
  if (g_strcmp0(name, "Title") == 0) return g_variant_new_string(s->options.title.c_str());
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
  if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string(s->options.icon_name.c_str());
  // Leads the desktop from the item to the menu object.
  if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
  // Tells the desktop that the item is more than a menu, so a primary click can arrive as
  // Activate.
  if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  return nullptr;
}

void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer user) {
  auto* s = static_cast<StatusTray::State*>(user);
  if (g_strcmp0(method, "GetLayout") == 0) {
    g_dbus_method_invocation_return_value(invocation, s->layout());
  } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    for (std::size_t i = 0; i < s->options.menu.size(); ++i)
      g_variant_builder_add(&out, "(i@a{sv})", static_cast<gint32>(i + 1), entry_props(s->options.menu[i]));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (g_strcmp0(method, "Event") == 0) {
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* data = nullptr;
    guint32 stamp = 0;
    // '&s' borrows the text from params, while 'v' gives a new reference that has to be released
    // even though the data is not used.
    g_variant_get(params, "(i&svu)", &id, &event, &data, &stamp);
    if (data) g_variant_unref(data);
    // Compared before the reply, because replying gives up the invocation, which may hold the last
    // reference to params and with it the event text.
    const bool clicked = g_strcmp0(event, "clicked") == 0;
    // Sent before the action runs, so an action that takes long or opens a dialog does not keep
    // the desktop waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Id 0 is the root, and larger ids than the menu has are ignored; id 3 runs menu[2].
    if (clicked && id >= 1 && static_cast<std::size_t>(id) <= s->options.menu.size()) {
      // A copy, so the function stays valid while it runs even if it destroys the tray and its
      // menu.
      auto action = s->options.menu[static_cast<std::size_t>(id - 1)].action;
      if (action) action();
    }
  } else if (g_strcmp0(method, "AboutToShow") == 0) {
    // FALSE says that the layout the desktop already has is still current.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
  }
}

GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer) {
  if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
  return nullptr;
}

// The third slot would be the property setter; it is null since the properties are declared
// read-only.
const GDBusInterfaceVTable kItemTable = {item_call, item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuTable = {menu_call, menu_property, nullptr, {}};

}  // namespace

StatusTray::StatusTray(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The session connection is shared within the process and can outlive this reference, so dropping
// it would not end the callbacks. Unregistering first does, and a zero id skips an object that was
// not exported.
StatusTray::~StatusTray() {
  if (!state_) return;
  if (state_->bus) {
    if (state_->item_id) g_dbus_connection_unregister_object(state_->bus, state_->item_id);
    if (state_->menu_id) g_dbus_connection_unregister_object(state_->bus, state_->menu_id);
  }
  if (state_->item_info) g_dbus_node_info_unref(state_->item_info);
  if (state_->menu_info) g_dbus_node_info_unref(state_->menu_info);
  if (state_->bus) g_object_unref(state_->bus);
}

std::unique_ptr<StatusTray> StatusTray::show(TrayOptions options) {
  auto s = std::make_unique<State>();
  s->options = std::move(options);
  GError* error = nullptr;
  s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s->bus) {
    spdlog::info("tray: no session bus ({}); no tray icon", error ? error->message : "unknown");
    g_clear_error(&error);
    return nullptr;
  }
  // Only a desktop whose watcher answers has a tray.
  GVariant* owner = g_dbus_connection_call_sync(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // Stays FALSE when the call fails or takes longer than two seconds, so a bus that does not
  // answer is treated like a desktop without a tray.
  gboolean has = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  if (!has) {
    spdlog::info("tray: the desktop offers no tray (no StatusNotifierWatcher); no tray icon");
    return nullptr;
  }
  s->item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  s->menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  // GDBus delivers the callbacks to the main context that is the thread default here, so the
  // thread that calls show() decides where they run.
  s->item_id = g_dbus_connection_register_object(s->bus, kItemPath, s->item_info->interfaces[0], &kItemTable, s.get(),
                                                 nullptr, &error);
  // Tried only after the first export succeeded: error may be filled once, and a second failure
  // must not write over it.
  if (s->item_id)
    s->menu_id = g_dbus_connection_register_object(s->bus, kMenuPath, s->menu_info->interfaces[0], &kMenuTable,
                                                   s.get(), nullptr, &error);
  // The caller still gets an object here, not null; its destructor releases whatever was exported.
  // A non-null result therefore does not prove that an icon is shown.
  if (!s->item_id || !s->menu_id) {
    spdlog::warn("tray: cannot export the tray item: {}", error ? error->message : "unknown");
    g_clear_error(&error);
    return std::unique_ptr<StatusTray>(new StatusTray(std::move(s)));
  }
  // The process id keeps the names of several processes apart: process 4242 asks for
  // "org.kde.StatusNotifierItem-4242-1".
  s->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* got = g_dbus_connection_call_sync(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", s->name.c_str(), 4u /* do not queue */),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (got) g_variant_unref(got);
  // Sent without waiting for an answer, so show() returns before the watcher has handled it and a
  // slow desktop does not delay the start.
  g_dbus_connection_call(s->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                         g_variant_new("(s)", s->name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr,
                         nullptr);
  return std::unique_ptr<StatusTray>(new StatusTray(std::move(s)));
}

}  // namespace quillmere::desktop_shell
