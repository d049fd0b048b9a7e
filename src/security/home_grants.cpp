/*
 * Reads and replaces the list of extra folders granted to the Home workspace, and proposes
 * standard folders under the user's home directory as candidates. The two command bodies locate
 * the data directory, call the matching `_sync` function and turn its answer into JSON. Both
 * `_sync` functions start from the registry's Home entry, whose last known path leads to the
 * marker file with the grants. Saving writes a separate grant record as well, and does so before
 * the marker.
 */
#include "security/home_grants.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "security/whitelist.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "workspace_v1/grant_record.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/registry.h"

namespace quillmere::security {

namespace fs = std::filesystem;
namespace ws = workspace_v1;

namespace {

// The order here is the order of both folder listings; `os_grant_defaults` leaves out Desktop,
// `list_os_grant_candidates` reports all six.
constexpr std::string_view kStandardFolders[] = {"Documents", "Downloads", "Music", "Pictures", "Desktop", "Videos"};

}  // namespace

nlohmann::json to_json(const HomeGrants& g) {
  nlohmann::ordered_json j;
  j["workspace_id"] = g.workspace_id;
  j["workspace_path"] = g.workspace_path;
  j["granted_paths"] = g.granted_paths;
  // Parsing the text back gives the plain json type, which sorts its keys, so the result runs
  // granted_paths, workspace_id, workspace_path and not in the order assigned above.
  return nlohmann::json::parse(j.dump());
}

std::string canonicalize_grant_path(std::string_view text) {
  std::string trimmed(utils::trim_whitespace(text));
  if (trimmed.empty()) return {};
  std::error_code ec;
  // Symlinks, "." and ".." are resolved here, so two spellings of one folder come out equal. The
  // whole path has to exist for that; on failure the textual fallback below applies, where a
  // missing "/mnt/usb//" becomes "/mnt/usb".
  fs::path canon = fs::canonical(fs::path(trimmed), ec);
  if (!ec) return canon.string();
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // Text made only of slashes has been stripped to nothing by now and stands for the root.
  return trimmed.empty() ? std::string("/") : trimmed;
}

bool path_available(std::string_view text) {
  if (text.empty()) return false;
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as unavailable instead of
  // throwing.
  return fs::is_directory(fs::path(std::string(text)), ec);
}

// Empty both when no Home entry is registered and when its marker cannot be read; the caller
// cannot tell the two apart.
std::optional<HomeGrants> home_grants_sync(const layout::DataDir& data) {
  auto entry = ws::find_home_entry(data);
  if (!entry) return std::nullopt;
  auto marker = ws::read_marker_sync(fs::path(entry->last_known_path));
  if (!marker) return std::nullopt;
  return HomeGrants{marker->workspace_id, entry->last_known_path, marker->granted_paths};
}

// `paths` replaces the whole stored list, so an empty vector clears the grants.
Result<HomeGrants> set_home_grants_sync(const layout::DataDir& data, const std::vector<std::string>& paths) {
  auto entry = ws::find_home_entry(data);
  if (!entry) return fail("No Home workspace is registered yet.");
  const fs::path folder(entry->last_known_path);
  const fs::path marker_path = ws::marker_file_path(folder);
  std::vector<std::string> list;
  ws::WorkspaceMarker saved;
  // One read-modify-write under the marker's writer lock; an unreadable marker is refused.
  fsio::PathLock lock(marker_path);
  auto loaded = ws::load_json<ws::WorkspaceMarker>(marker_path);
  if (!loaded || !*loaded) return fail("The Home workspace marker is unreadable — cannot save the grants.");
  ws::WorkspaceMarker marker = std::move(**loaded);
  if (marker.type != ws::kTypeHome) return fail(ws::tr("errors.workspace.grants_home_only"));
  // The paths are all checked before the first write, so one refused path returns with the stored
  // grants untouched. Blank entries are skipped, not refused.
  for (const std::string& given : paths) {
    std::string path = canonicalize_grant_path(given);
    if (path.empty()) continue;
    // The canonical form goes in, so a symlink is judged by the folder it leads to.
    if (path_touches_instance_data(data, path))
      return fail("The Quillmere instance-data folder cannot be granted — it is never an agent-accessible surface.");
    if (!path_available(path))
      return fail(fmt::format("Cannot grant a folder that is not currently accessible: {}. Plug the drive in, then grant it.",
                              path));
    // Compared after canonicalizing: for an existing folder "/data/a" and "/data/a/" are the same
    // text by now and are stored once.
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
  }
  std::stable_sort(list.begin(), list.end());
  marker.granted_paths = list;
  // The program's own record first: session whitelists take only the grants it holds, so a
  // marker written here without it would grant nothing, never more.
  if (Status st = ws::write_home_grant_record(data, ws::HomeGrantRecord{1, marker.workspace_id, list}); !st)
    return fail(st.error());
  if (Status st = ws::write_json(marker_path, marker); !st) return fail(st.error());
  return HomeGrants{marker.workspace_id, entry->last_known_path, marker.granted_paths};
}

std::optional<fs::path> user_home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one; otherwise the folder names would be joined to an
  // empty path and become relative.
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

std::vector<std::string> os_grant_defaults() {
  std::vector<std::string> out;
  auto home = user_home_dir();
  if (!home) return out;
  for (std::string_view name : kStandardFolders) {
    if (name == "Desktop") continue;
    const fs::path p = *home / name;
    std::error_code ec;
    if (fs::exists(p, ec)) out.push_back(p.string());
  }
  return out;
}

Result<nlohmann::json> list_os_grant_candidates() {
  auto home = user_home_dir();
  if (!home) return fail("Cannot resolve the user home directory.");
  nlohmann::json out = nlohmann::json::array();
  for (std::string_view name : kStandardFolders) {
    const fs::path p = *home / name;
    std::error_code ec;
    nlohmann::ordered_json c;
    c["name"] = name;
    c["path"] = p.string();
    // A missing folder stays in the list with false instead of being dropped.
    c["exists"] = fs::is_directory(p, ec);
    out.push_back(nlohmann::json::parse(c.dump()));
  }
  return out;
}

Result<nlohmann::json> get_home_grants() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto g = home_grants_sync(*data);
  // Having no grants to report is a success with JSON null; failure is kept for a data directory
  // that cannot be located.
  if (!g) return nlohmann::json(nullptr);
  return to_json(*g);
}

Result<nlohmann::json> set_home_grants(const std::vector<std::string>& paths) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto g = set_home_grants_sync(*data, paths);
  if (!g) return fail(g.error());
  // The answer carries the list as stored, canonical and sorted, which can differ from `paths`.
  return to_json(*g);
}

}  // namespace quillmere::security
