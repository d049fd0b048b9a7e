// Paths of the workspace files, component-wise path comparisons, workspace ids and the slug of a
// proposed folder name. Pure helpers: nothing here writes a file, and only uuid_v4_string,
// quillmere_receptacle_root and best_effort_is_dir look outside their arguments (the random
// device, $HOME, the file system).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "utils/path_parts.h"
#include "utils/result.h"

namespace quillmere::workspace_v1 {

namespace fs = std::filesystem;

inline constexpr std::string_view kMarkerDirName = ".quillmere";
inline constexpr std::string_view kIdentityDirName = "IDENTITY";

// <folder>/.quillmere
fs::path quillmere_marker_dir(const fs::path& folder);
// <folder>/.quillmere/workspace.json
fs::path marker_file_path(const fs::path& folder);
// <folder>/.quillmere/members.json
fs::path members_file_path(const fs::path& folder);
// <folder>/.quillmere/permissions.json
fs::path permissions_marker_path(const fs::path& folder);
// <folder>/.quillmere/display_preferences.json
fs::path display_preferences_path(const fs::path& folder);
// <folder>/.quillmere/IDENTITY
fs::path identity_dir_path(const fs::path& folder);
// <data>/recent_workspaces.json
fs::path registry_path(const layout::DataDir& data);
// <data>/agent_workspace_index.json
fs::path agent_index_path(const layout::DataDir& data);

// Component-wise path comparison (utils/path_parts.h).
using utils::path_components;
using utils::path_starts_with;
using utils::same_path_components;

// False for an empty text; otherwise true when the path is the data directory, lies inside it,
// or holds it, compared by components as written.
bool path_touches_instance_data_lexical(const layout::DataDir& data, std::string_view path_text);
// The same test as written and again with links resolved on both sides (resolve_for_check), so a
// folder that is a link to the data directory or to one of its parents is caught as the kernel
// would follow it. A path that cannot be resolved counts as touching.
bool path_touches_instance_data(const layout::DataDir& data, std::string_view path_text);
// The path as the kernel resolves it: absolute, with the links of its deepest existing ancestor
// resolved and the missing rest appended lexically. None when it holds a ".." after the existing
// part or cannot be resolved.
std::optional<fs::path> resolve_for_check(const fs::path& path);

// The same folder however it was written: lexically normal, no trailing separator.
fs::path normal_folder_path(const fs::path& folder);

// True when the path names a directory now (links followed); false when it cannot be told.
bool best_effort_is_dir(const fs::path& path);

// A fresh version-4 UUID in lower-case 8-4-4-4-12 form, from /dev/urandom (a time-seeded
// xorshift generator when the device cannot be opened or read).
std::string uuid_v4_string();

// Whether the text has the form uuid_v4_string gives: 36 characters, lower-case hexadecimal in
// groups of 8, 4, 4, 4 and 12 separated by "-".
bool is_workspace_id_form(std::string_view text);

// <home>/Quillmere; "Cannot resolve the user home directory." without a home directory.
Result<fs::path> quillmere_receptacle_root();

// Trimmed, lower-cased, letters and digits kept, every other run of characters one "-", no
// leading or trailing "-". "  My  Project!! 2 " gives "my-project-2".
std::string slugify_label(std::string_view label);

// Full-text Unicode lower-casing of UTF-8 text (invalid bytes replaced).
std::string unicode_lowercase(std::string_view text);

}  // namespace quillmere::workspace_v1
