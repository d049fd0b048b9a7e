// The Mistral media commands: each takes its argument record under "args" and answers the
// blocking call's result record, run on a worker of the blocking pool (the table's asynchronous
// mode). The program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "media_calls/guarded.h"
#include "mistral_api/calls.h"

namespace quillmere::mistral_api {

inline void register_commands(app::CommandTable& table) {
  using media_calls::add_media_command;
  add_media_command<MistralFimArgs>(table, "mistral_fim", &mistral_fim_sync, app::arg<MistralFimArgs>("args"));
  add_media_command<MistralEmbedArgs>(table, "mistral_embed", &mistral_embed_sync, app::arg<MistralEmbedArgs>("args"));
  add_media_command<MistralOcrArgs>(table, "mistral_ocr", &mistral_ocr_sync, app::arg<MistralOcrArgs>("args"));
  add_media_command<MistralTtsArgs>(table, "mistral_text_to_speech", &mistral_text_to_speech_sync,
                                    app::arg<MistralTtsArgs>("args"));
  add_media_command<MistralSttArgs>(table, "mistral_speech_to_text", &mistral_speech_to_text_sync,
                                    app::arg<MistralSttArgs>("args"));
}

}  // namespace quillmere::mistral_api
