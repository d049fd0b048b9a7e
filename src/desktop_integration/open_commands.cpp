/*
 * Hands links, files and folders to the desktop and reads media files into JSON. The opening
 * commands first check their argument, then either start xdg-open through start_opener or ask the
 * file manager over D-Bus and fall back to xdg-open when that call fails. Since the opener is
 * detached, success means that it was started, not that anything opened. Reading takes another
 * route: the path is resolved first, and the resolved path is what gets checked and read.
 */
#include "desktop_integration/open_commands.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gio/gio.h>

#include "app/picked_paths.h"
#include "crypto/base64.h"
#include "desktop_assistant/detached.h"
#include "desktop_assistant/open_with.h"
#include "i18n/messages.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "workspace_v1/registry.h"

namespace quillmere::desktop_integration {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kContactMailto = QM_CONTACT_MAILTO;

// Splits the build setting at its commas and drops empty entries, so "a.example,,b.example" gives
// two hosts. The views point into the string literal and stay valid after the return.
std::vector<std::string_view> allowed_hosts() {
  std::vector<std::string_view> hosts;
  std::string_view all = QM_BROWSER_HOSTS;  // comma-separated
  while (!all.empty()) {
    const auto at = all.find(',');
    auto host = all.substr(0, at);
    if (!host.empty()) hosts.push_back(host);
    if (at == std::string_view::npos) break;
    all.remove_prefix(at + 1);
  }
  return hosts;
}

Status start_opener(const std::string& target) {
  if (auto st = desktop_assistant::start_detached("xdg-open", {target}, std::nullopt); !st)
    return fail(fmt::format("xdg-open failed: {}", st.error()));
  return {};
}

bool has_dotdot(std::string_view path) { return path.find("..") != std::string_view::npos; }

// Compares whole components, so /data/ab is not under /data/a as a plain prefix test would have
// it. A path equal to the root counts as under it.
bool under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// The conversion needs an absolute path and returns null otherwise, which becomes an empty string
// here; callers therefore pass fs::absolute paths.
std::string file_uri(const fs::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Asks the desktop's file manager over the session bus; false when none answers.
bool file_manager_call(const char* method, const fs::path& target) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const std::string uri = file_uri(target);
  const gchar* uris[] = {uri.c_str(), nullptr};
  // The call takes over the floating variant made in its argument list, so only the reply is
  // released. With auto-start off, a file manager that is not already on the bus makes the call
  // fail and the caller falls back to xdg-open. The wait for a reply is limited to 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  const bool ok = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
  return ok;
}

// Expects a path with its links already resolved, since the data root is canonicalised before the
// comparison. Without a data directory only the picked paths count.
bool readable_place(const fs::path& canonical) {
  if (auto data = layout::DataDir::find()) {
    std::error_code ec;
    const fs::path root = fs::canonical(data->path(), ec);
    if (!ec && under(canonical, root)) return true;
    if (workspace_v1::is_registered_workspace_path(*data, canonical)) return true;
  }
  return app::is_picked_path(canonical);
}

}  // namespace

Status browser_url_allowed(std::string_view url) {
  if (!kContactMailto.empty() && url == kContactMailto) return {};
  if (!url.starts_with("https://")) return fail(i18n::translate_message("errors.path.url_not_https"));
  std::string_view rest = url.substr(8);
  const std::string_view host = rest.substr(0, rest.find('/'));
  for (auto h : allowed_hosts())
    if (h == host) return {};
  return fail(fmt::format("Host not allowed: {}", host));
}

std::optional<std::string_view> guess_mime_from_bytes(std::string_view b) {
  if (b.starts_with("\x89PNG")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF8")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF chunk size and are skipped. The length test must come first,
  // because substr(8, 4) throws on fewer than 8 bytes.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with("%PDF")) return "application/pdf";
  return std::nullopt;
}

Status open_external_url(const std::string& url) {
  if (auto ok = desktop_assistant::validate_external_url(url); !ok) return ok;
  return start_opener(url);
}

Status open_url_in_browser(const std::string& url) {
  if (auto ok = browser_url_allowed(url); !ok) return ok;
  return start_opener(url);
}

Status open_file_in_os_default_app(const std::string& path) {
  if (has_dotdot(path)) return fail(i18n::translate_message("errors.path.invalid"));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(fmt::format("No such file: {}", path));
  return start_opener(path);
}

Status reveal_file_in_manager(const std::string& path) {
  if (has_dotdot(path)) return fail(i18n::translate_message("errors.path.invalid"));
  std::error_code ec;
  // Looks at the link itself, so a link whose target is gone can still be revealed.
  if (!fs::exists(fs::symlink_status(path, ec))) return fail(fmt::format("No such file: {}", path));
  if (file_manager_call("ShowItems", fs::absolute(path))) return {};
  fs::path folder = fs::path(path).parent_path();
  return start_opener(folder.empty() ? path : folder.string());
}

Status open_in_os_file_manager(const std::string& path) {
  if (has_dotdot(path)) return fail(i18n::translate_message("errors.path.invalid"));
  std::error_code ec;
  fs::path folder = path;
  // A regular file stands for the folder holding it: /x/a.txt opens /x.
  if (fs::is_regular_file(path, ec) && fs::path(path).has_parent_path()) folder = fs::path(path).parent_path();
  if (!fs::is_directory(folder, ec)) return fail(fmt::format("No such folder: {}", folder.string()));
  if (file_manager_call("ShowFolders", fs::absolute(folder))) return {};
  return start_opener(folder.string());
}

nlohmann::json read_media_file(const std::string& path) {
  std::error_code ec;
  // Where the path leads decides; a path outside is refused in the same words whether or not
  // anything is there.
  const fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec || !readable_place(canonical))
    return fmt::format("Failed to read file: {} is outside the data directory, the workspaces and the files you picked",
                       path);
  if (!fs::is_regular_file(canonical, ec)) return fmt::format("Failed to read file: {} is not a file", path);
  std::ifstream in(canonical, std::ios::binary);
  if (!in) return fmt::format("Failed to read file: {}", std::strerror(errno));
  std::ostringstream out;
  // An empty file adds no bytes and sets the stream's fail bit, so the test below looks at the
  // bytes and not at the stream.
  out << in.rdbuf();
  const std::string bytes = out.str();
  if (bytes.empty()) return "File is empty";
  nlohmann::json j;
  auto mime = guess_mime_from_bytes(bytes);
  j["mime"] = mime ? nlohmann::json(std::string(*mime)) : nlohmann::json(nullptr);
  j["base64"] = crypto::base64_encode(bytes);
  return j;
}

}  // namespace quillmere::desktop_integration
