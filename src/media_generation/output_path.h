// What every media tool shares: the kinds of output of the queue tools with their file names, the
// two readers of a call's parameters, the check of names used in paths, and the path of a new
// output file in the agent's folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::media_generation {

enum class MediaKind { Video, Music, Sfx, Model3d };

// "video", "music", "sfx", "model".
std::string_view file_prefix(MediaKind kind);
// "mp4", "mp3", "mp3", "glb".
std::string_view file_ext(MediaKind kind);

// The text at `key` when the parameters are an object and it is a non-empty JSON string (blanks
// count, nothing is trimmed); else none.
std::optional<std::string> get_str(const nlohmann::json& parameters, std::string_view key);
std::string get_str_or(const nlohmann::json& parameters, std::string_view key, std::string_view fallback);

// One plain folder or file name: not empty, not "." or "..", no "/", "\" or NUL. The error names
// `what` (the parameter or "agent").
Status check_plain_name(std::string_view name, std::string_view what);

// The full path of a new output file: <data>/agents/<agent>/outputs/generated/{prefix}-{millis}.{ext},
// the folder made. The file is not created; two paths handed out by this process are never the
// same, nor is one of a file already there: a later one in the same millisecond carries a counter
// ("{prefix}-{millis}-2.{ext}"). Failures: "QuillmereData directory not found" and the refusal
// of an agent name that is not one plain name. `folder_in_agent` (plain names joined by "/")
// names another folder of the agent instead: speech goes to Audio/generated, since the remote
// voice service writes only into an agent's media folders.
Result<std::string> output_save_path(std::string_view agent, std::string_view ext, std::string_view prefix,
                                     std::string_view folder_in_agent = "outputs/generated");

}  // namespace quillmere::media_generation
