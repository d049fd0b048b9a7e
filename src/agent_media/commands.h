// The agent media commands: reference pictures, the wizard's picture pool, media files as data
// URLs and their pickers, voice samples, candidates and metadata.
#pragma once

#include <optional>
#include <string>

#include "app/command_table.h"
#include "utils/result.h"

namespace quillmere::agent_media {

// The image and audio pickers: one file through the desktop's native dialog, no starting folder;
// none when the user cancels. Without a dialog (a headless session): "No file dialog is
// available in this session."
Result<std::optional<std::string>> pick_image_file();
Result<std::optional<std::string>> pick_audio_file();

void register_commands(app::CommandTable& table);

}  // namespace quillmere::agent_media
