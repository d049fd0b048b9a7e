// Rewriting the user's ~/.ssh/config whole. The file is often a symbolic link into a dotfile
// manager's tree: a rewrite then goes to the file the link leads to (the link stays), or is
// refused in words when the link leads nowhere, so the program never swaps the user's link for a
// plain file. The new text goes through a temporary file beside the real file and a rename, and
// keeps the file's permission bits (0600 for a new file).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quillmere::ssh_machine {

// The file a rewrite of `path` replaces: `path` itself, or the end of its chain of links. A link
// that leads to nothing is refused: "{path} is a symbolic link to {target}, which does not exist
// — nothing was written; create that file or replace the link".
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

// Replaces the configuration's text. Errors: the link refusal above, "cannot create {folder}:
// {e}", "ssh-config temp write failed: {e}", "ssh-config rename failed: {e}".
Status rewrite_config(const std::filesystem::path& path, std::string_view text);

}  // namespace quillmere::ssh_machine
