#include "shell_tiling/extension_install.h"

#include <gio/gio.h>

#include <charconv>

#include <fmt/format.h>

#include "app/log.h"
#include "app/resources.h"
#include "fsio/file_io.h"
#include "shell_tiling/extension.h"

namespace quillmere::shell_tiling {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::shell_tiling";
constexpr gint kTimeoutMs = 5000;
constexpr std::string_view kBridgeMarker = "/* @BRIDGE@ */";

fs::path bundle_dir(const fs::path& resource_root) { return resource_root / "resources" / "shell-extension"; }

Result<std::string> read_bundle_file(const fs::path& dir, const char* name) {
  auto text = fsio::read_file(dir / name);
  if (!text) return fail(fmt::format("the tiling extension's {} cannot be read: {}", name, text.error()));
  return std::move(*text);
}

}  // namespace

Result<int> shell_major_version() {
  // A connection of the call's own, as every bus call of this module makes.
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail("the desktop shell does not answer: " + text);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) {
    std::string text = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return fail("the desktop shell does not answer: " + text);
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string version = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
  g_variant_unref(boxed);
  g_variant_unref(reply);
  auto major = parse_shell_major(version);
  if (!major) return fail("the desktop shell reports no version it can be read from: " + version);
  return *major;
}

std::optional<int> parse_shell_major(std::string_view version) {
  int major = 0;
  const char* last = version.data() + version.size();
  const auto [end, ec] = std::from_chars(version.data(), last, major);
  if (ec != std::errc() || major <= 0 || (end != last && *end != '.')) return std::nullopt;
  return major;
}

Status write_bundled_extension(const fs::path& resource_root, int shell_major, const fs::path& dir) {
  const fs::path bundle = bundle_dir(resource_root);
  const bool module = shell_major >= kFirstModuleShell;
  auto bridge = read_bundle_file(bundle, "bridge.js");
  if (!bridge) return fail(bridge.error());
  auto entry = read_bundle_file(bundle, module ? "extension-module.js" : "extension-legacy.js");
  if (!entry) return fail(entry.error());
  auto metadata = read_bundle_file(bundle, module ? "metadata-module.json" : "metadata-legacy.json");
  if (!metadata) return fail(metadata.error());
  const auto at = entry->find(kBridgeMarker);
  if (at == std::string::npos) return fail("the tiling extension's entry file has no place for the bridge");
  entry->replace(at, kBridgeMarker.size(), *bridge);
  for (const auto& [name, bytes] : {std::pair{"metadata.json", &*metadata}, std::pair{"extension.js", &*entry}}) {
    const fs::path target = dir / name;
    if (auto made = fsio::create_parent_dirs(target); !made) return fail(made.error());
    if (auto written = fsio::atomic_replace(target, *bytes); !written)
      return fail(fmt::format("Failed to write {}: {}", target.string(), written.error()));
  }
  return {};
}

Status install_bundled_extension() {
  const fs::path dir = extension_dir();
  if (dir.empty()) return fail("the extension folder is unknown (HOME is not set)");
  auto root = app::resource_root();
  std::error_code ec;
  if (!root || !fs::is_regular_file(bundle_dir(*root) / "bridge.js", ec))
    return fail("the program's tiling extension is not installed beside it");
  auto major = shell_major_version();
  if (!major) return fail(major.error());
  if (auto written = write_bundled_extension(*root, *major, dir); !written) return written;
  app::log_info(kTarget, "[495K-F] tiling extension installed for shell {} in {}", *major, dir.string());
  return {};
}

}  // namespace quillmere::shell_tiling
