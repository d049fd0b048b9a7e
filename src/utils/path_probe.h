// What stands at a path, asked of the disk without throwing: the small checks the stores make
// before they create, replace or walk something. A path whose state cannot be read counts as
// nothing there.
#pragma once

#include <filesystem>

namespace quillmere::utils {

// Something the path leads to, following links: a dangling link is nothing.
bool exists_following_links(const std::filesystem::path& path);

// An entry of any kind at the path itself, links not followed: a dangling link is something.
bool exists_not_following_links(const std::filesystem::path& path);

// A real folder at the path itself: a link to a folder is not one.
bool is_folder_not_link(const std::filesystem::path& path);

}  // namespace quillmere::utils
