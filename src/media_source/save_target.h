// Where a generated file may be saved: only inside an agent's media folders, so a save path a
// prompt or a web page made up cannot replace the agent's configuration, another program's files
// or anything else the user owns. The file is written whole through the write module (temporary
// sibling, fsync, rename), so a failed save leaves any earlier file as it was.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/result.h"

namespace quillmere::media_source {

// The folders of <data>/agents/<agent>/ that hold media, at any depth below them.
inline constexpr std::array<std::string_view, 8> kAgentMediaFolders = {
    "Pictures", "Audio", "Videos", "Documents", "Downloads", "References", "outputs", ".meta/wizard_pool"};

// The path the file is written at (links of its existing folders resolved), when `save_path` is
// absolute, holds no "..", and lies below one of the media folders of an agent: of `agent` when
// one is named, else of any agent. Failures: "QuillmereData directory not found.",
// "Save path {path} must lie inside an agent's media folders (Pictures, Audio, Videos,
// Documents, Downloads, References, outputs)".
Result<std::filesystem::path> confine_save_path(std::string_view save_path,
                                                std::optional<std::string_view> agent = std::nullopt);

// Creates the target's missing folders (owner only) and replaces the file with `bytes`.
// Failures: "Failed to create directory {folder}: {error}", "Failed to write {what} to {path}:
// {error}" (what: "image", "Venice image"...).
Status write_media_file(const std::filesystem::path& target, std::string_view bytes, std::string_view what);

}  // namespace quillmere::media_source
