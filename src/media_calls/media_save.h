// Where the media calls may write what a provider made (a generated image, speech audio): only
// into an agent's media folders, <data>/agents/<agent>/{Pictures,Audio,Videos,Documents,Downloads}
// and the folders below them, so that a path taken from the page or from an agent cannot replace
// an arbitrary file of the user's.
//
// The path must be absolute and climb nowhere (".."); below the data directory no component may
// be a symbolic link; the agent folder and the target's parent folder must exist (nothing is
// created, but see agent_media_target_making_folders); an existing target must be a regular file. The bytes are written through the write
// module (temporary sibling, fsync, rename), so a failed save leaves an earlier file whole.
#pragma once

#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace quillmere::media_calls {

// The checked target, or why it is refused.
Result<std::filesystem::path> agent_media_target(std::string_view save_path);
// The same check for a writer that may make the target's folder: once an agent and one of its
// media folders are found with no link on the way, the missing folders down to the target are
// made (owner only) instead of refused.
Result<std::filesystem::path> agent_media_target_making_folders(std::string_view save_path);

// agent_media_target, then the atomic write. Errors: the refusal, or the writer's text.
Status save_agent_media(std::string_view save_path, std::string_view bytes);

}  // namespace quillmere::media_calls
