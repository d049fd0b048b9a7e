// The UI commands of the Qwen media calls: each takes its arguments record under "args", runs its
// blocking body on a worker of the blocking pool (the table's asynchronous mode) and answers the
// body's result record; a body that throws answers the failure record with "Task panicked: {why}".
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "media_calls/guarded.h"
#include "qwen_api/calls.h"

namespace quillmere::qwen_api {

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using media_calls::add_media_command;
  add_media_command<QwenEmbedArgs>(table, "qwen_embed", &qwen_embed_sync, arg<QwenEmbedArgs>("args"));
  add_media_command<QwenRerankArgs>(table, "qwen_rerank", &qwen_rerank_sync, arg<QwenRerankArgs>("args"));
  add_media_command<QwenImageArgs>(table, "qwen_generate_image", &qwen_generate_image_sync, arg<QwenImageArgs>("args"));
  add_media_command<QwenVideoArgs>(table, "qwen_generate_video", &qwen_generate_video_sync, arg<QwenVideoArgs>("args"));
  add_media_command<QwenSttArgs>(table, "qwen_speech_to_text", &qwen_speech_to_text_sync, arg<QwenSttArgs>("args"));
  add_media_command<QwenTtsArgs>(table, "qwen_text_to_speech", &qwen_text_to_speech_sync, arg<QwenTtsArgs>("args"));
}

}  // namespace quillmere::qwen_api
