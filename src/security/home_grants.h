// Home grants: further folders granted to the Home workspace, stored as the sorted, canonical,
// duplicate-free `granted_paths` of the Home marker. Saving is all or nothing, runs under the
// marker's writer lock and replaces the marker atomically; a marker that cannot be read is
// never replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::security {

struct HomeGrants {
  std::string workspace_id;
  std::string workspace_path;
  std::vector<std::string> granted_paths;
};
nlohmann::json to_json(const HomeGrants& g);

// Trimmed; resolved to its canonical absolute path when it exists; else the trimmed text without
// trailing "/" (or "/"). Empty for blank text. A leading tilde is literal.
std::string canonicalize_grant_path(std::string_view text);
// Non-empty and an existing directory (links followed).
bool path_available(std::string_view text);

std::optional<HomeGrants> home_grants_sync(const layout::DataDir& data);
Result<HomeGrants> set_home_grants_sync(const layout::DataDir& data, const std::vector<std::string>& paths);

// The user's home directory ($HOME), when known.
std::optional<std::filesystem::path> user_home_dir();
// Documents, Downloads, Music, Pictures, Videos under the home folder where anything exists.
std::vector<std::string> os_grant_defaults();
// All six standard folders with whether each is a directory; "Cannot resolve the user home
// directory." without a home folder.
Result<nlohmann::json> list_os_grant_candidates();

// The commands' bodies (each finds the data directory first).
Result<nlohmann::json> get_home_grants();
Result<nlohmann::json> set_home_grants(const std::vector<std::string>& paths);

}  // namespace quillmere::security
