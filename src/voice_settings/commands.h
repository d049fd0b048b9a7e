// The commands of Settings → Voice's default voice: voice_settings_get answers the stored choice
// {provider_id, model_id, voice} (null where none); voice_settings_save takes {settings} and
// answers what was stored. The program registers them through register_commands.
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "layout/data_folders.h"
#include "voice_settings/voice_settings.h"

namespace quillmere::voice_settings {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::voice_settings
