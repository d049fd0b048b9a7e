// The program's own file-manager windows: a folder (or a file to reveal) is shown in a file-manager
// window that sits beside the hub and is found again for the same folder later. Without the file
// manager, the desktop's FileManager1 service or xdg-open shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell_tiling/bridge.h"

namespace quillmere::fs_windows {

struct FsWindowEntry {
  std::filesystem::path folder;  // canonical
  std::string window_id;
  std::string title;  // when last seen
  friend bool operator==(const FsWindowEntry&, const FsWindowEntry&) = default;
};

// Shows `path` (a folder, or a file's folder with the file selected when `select`).
Status open_fs_window(const std::filesystem::path& path, bool select);

// The window to reuse for `folder`: the newest registered one still showing it, else the one
// file-manager window titled with the folder's name.
std::optional<std::string> find_existing_window(const std::filesystem::path& folder,
                                                const std::vector<shell_tiling::ShellWindow>& windows,
                                                const std::vector<FsWindowEntry>& entries);
// Drops the entries of the same window or folder, then appends the new one.
void upsert_registry(std::vector<FsWindowEntry>& entries, const std::filesystem::path& folder,
                     const std::string& window_id, const std::string& title);
std::vector<FsWindowEntry> fs_registry();

std::filesystem::path canonical_folder(const std::filesystem::path& folder);
bool is_manager_window(const shell_tiling::ShellWindow& window);
// A file: address of the path, percent-encoded where an address needs it ("a#b" stays that folder).
std::string to_uri(const std::filesystem::path& path);
std::vector<std::string> nautilus_args(const std::filesystem::path& path, bool select);

// Waits for the registrars of new windows (at program exit).
void stop_fs_window_registrars();

}  // namespace quillmere::fs_windows
