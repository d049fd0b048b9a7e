// The realtime transcription and batch transcription commands. The program registers them
// through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "scribe_stt/batch.h"
#include "scribe_stt/realtime.h"

namespace quillmere::scribe_stt {

inline void register_commands(app::CommandTable& table) {
  table.add("scribe_ws_open", &scribe_ws_open, app::app_handle(), app::arg<ScribeWsOpenArgs>("args"));
  table.add("scribe_ws_send", &scribe_ws_send, app::arg<ScribeWsSendArgs>("args"));
  table.add("scribe_ws_close", &scribe_ws_close, app::arg<ScribeWsCloseArgs>("args"));
  table.add("scribe_batch_transcribe", &scribe_batch_transcribe, app::arg<ScribeBatchArgs>("args"));
}

}  // namespace quillmere::scribe_stt
