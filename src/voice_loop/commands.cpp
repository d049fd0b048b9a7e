/*
 * Binds the voice-loop functions to the command names the page calls.
 */
#include "voice_loop/commands.h"

#include <fmt/format.h>

#include "app/command_args.h"
#include "voice_loop/call_loop.h"
#include "voice_loop/capture.h"

namespace quillmere::voice_loop {

namespace {

// The report arrives as a string and is parsed here; one that fails to parse is refused with an
// error naming the argument and never reaches the call state.
Status voice_loop_report(std::string session_id, std::string report) {
  auto parsed = parse_loop_report(report);
  if (!parsed) return fail(fmt::format("invalid args `report` for command `voice_loop_report`: {}", parsed.error()));
  return loop_mod::handle_report(session_id, *parsed);
}

}  // namespace

// The argument descriptors stand in the order of each function's parameters, so changing a
// signature means changing its line here. Only agent and chatSession may be left out.
void register_commands(app::CommandTable& table) {
  table.add("voice_loop_begin", &voice_loop_begin, app::app_handle(), app::webview(), app::arg<std::string>("sessionId"),
            app::arg<std::string>("modelId"), app::opt<std::string>("agent"), app::opt<std::string>("chatSession"));
  table.add("voice_loop_ingest", &voice_loop_ingest, app::arg<std::string>("sessionId"),
            app::arg<std::string>("pcmBase64"), app::arg<std::uint32_t>("sampleRate"));
  table.add("voice_loop_end", &voice_loop_end, app::arg<std::string>("sessionId"));
  table.add("voice_loop_report", &voice_loop_report, app::arg<std::string>("sessionId"), app::arg<std::string>("report"));
}

}  // namespace quillmere::voice_loop
