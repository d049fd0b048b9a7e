// The Z.AI media commands: each takes its argument record under "args" and answers the blocking
// call's result record, run on a worker of the blocking pool (the table's asynchronous mode). The
// program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "media_calls/guarded.h"
#include "z_ai_api/calls.h"

namespace quillmere::z_ai_api {

inline void register_commands(app::CommandTable& table) {
  using media_calls::add_media_command;
  add_media_command<ZaiImageArgs>(table, "zai_generate_image", &zai_generate_image_sync, app::arg<ZaiImageArgs>("args"));
  add_media_command<ZaiVideoArgs>(table, "zai_generate_video", &zai_generate_video_sync, app::arg<ZaiVideoArgs>("args"));
  add_media_command<ZaiTranscribeArgs>(table, "zai_transcribe", &zai_transcribe_sync, app::arg<ZaiTranscribeArgs>("args"));
  add_media_command<ZaiOcrArgs>(table, "zai_ocr", &zai_ocr_sync, app::arg<ZaiOcrArgs>("args"));
}

}  // namespace quillmere::z_ai_api
