// The desktop's own trash, as the freedesktop.org Trash layout defines it, so that the user can
// restore what the program deleted with the desktop's tools:
//   home trash  $XDG_DATA_HOME/Trash (default ~/.local/share/Trash) for files on its file system;
//   elsewhere   <top of the file system>/.Trash-<uid>
// each with files/<name> (the item, moved by rename) and info/<name>.trashinfo ([Trash Info],
// Path= the percent-encoded absolute path, DeletionDate= local time). The info file claims the
// name first (created only when free), so two deletions of a same-named item never collide.
//
// file_explorer_move_to_trash: the paths that lie in the data directory (not the program's own
// items) or a registered workspace (not its .quillmere marker), checked after links are
// resolved; then "trash-changed" {operation: "move", affected_paths} goes to every page.
//
// migrate_legacy_trash_to_os: the program's old private trash <data>/.trash emptied into the OS
// trash at start; the folder is removed only once nothing but its .meta is left, so an item that
// could not be moved is kept for the next start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "utils/result.h"

namespace quillmere::desktop_integration {

// Moves one path (not following a final link) into the trash.
Status move_to_os_trash(const std::filesystem::path& path);
// The home trash folder.
std::filesystem::path home_trash_dir();

bool is_protected_internal_path(const std::filesystem::path& path, const std::filesystem::path& data_root);

Result<std::vector<std::string>> move_paths_to_trash(const std::vector<std::string>& paths);
Result<std::vector<std::string>> file_explorer_move_to_trash(const app::AppHandlePtr& app,
                                                             const std::vector<std::string>& paths);

Status migrate_legacy_trash_to_os();

}  // namespace quillmere::desktop_integration
