// The files and folders the user picked in one of the shell's file dialogs during this run. A
// command that reads a path the page names (a media file) may read these besides the program's
// own folders: the pick is the user's consent. Held in memory only, one registry per process.
#pragma once

#include <filesystem>
#include <string>

namespace quillmere::app {

// Records a picked path (a file, or a folder whose contents are then allowed).
void record_picked_path(const std::filesystem::path& path);
// Whether `canonical` (an absolute, link-free path) is a picked file or lies under a picked folder.
bool is_picked_path(const std::filesystem::path& canonical);
// Tests only.
void clear_picked_paths();

}  // namespace quillmere::app
