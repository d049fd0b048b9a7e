// The xAI media commands: each takes its argument record under "args" and answers the blocking
// call's result record, run on a worker of the blocking pool (the table's asynchronous mode). The
// program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "media_calls/guarded.h"
#include "xai_api/calls.h"

namespace quillmere::xai_api {

inline void register_commands(app::CommandTable& table) {
  using media_calls::add_media_command;
  add_media_command<XaiImageArgs>(table, "xai_generate_image", &xai_generate_image_sync, app::arg<XaiImageArgs>("args"));
  add_media_command<XaiVideoArgs>(table, "xai_generate_video", &xai_generate_video_sync, app::arg<XaiVideoArgs>("args"));
  add_media_command<XaiTtsArgs>(table, "xai_text_to_speech", &xai_text_to_speech_sync, app::arg<XaiTtsArgs>("args"));
  add_media_command<XaiSttArgs>(table, "xai_speech_to_text", &xai_speech_to_text_sync, app::arg<XaiSttArgs>("args"));
}

}  // namespace quillmere::xai_api
