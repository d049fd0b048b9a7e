// The UI commands of chat attachments and read-aloud audio; the program registers them through
// register_commands (src/program/modules.cpp).
#pragma once

#include <exception>
#include <string>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/command_table.h"
#include "attachments/agent_audio.h"
#include "attachments/chat_attachments.h"

namespace quillmere::attachments {

// Each arg entry describes the handler parameter at the same position, so the two lists must
// change together. The handlers take their strings by value and thereby own the text that the
// string_view parameters of the called functions look into during the call.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using S = std::string;
  table.add("attach_agent_audio_to_message", &attach_agent_audio_to_message,
            arg<ivra_chat::AttachAgentAudioRequest>("req"));
  table.add(
      "read_chat_attachment",
      [](S agentname, S session_id, S filename) -> Result<std::string> {
        // An exception derived from std::exception, such as a failed allocation, becomes an
        // ordinary failure of the command.
        try {
          return read_chat_attachment_blocking(agentname, session_id, filename);
        } catch (const std::exception& e) {
          return fail(fmt::format("Task panicked: {}", e.what()));
        }
      },
      arg<S>("agentname"), arg<S>("session_id"), arg<S>("filename"));
  table.add(
      "open_chat_attachment",
      [](S agentname, S session_id, S filename) -> Status {
        // The lambda leaves `opener` at its default, so the UI has no say in which program is
        // started. Registering the function itself would bring in that fourth parameter.
        return open_chat_attachment(agentname, session_id, filename);
      },
      arg<S>("agentname"), arg<S>("session_id"), arg<S>("filename"));
  table.add(
      "resolve_chat_attachment",
      [](S agentname, S session_id, S filename) -> Result<std::string> {
        return resolve_chat_attachment(agentname, session_id, filename);
      },
      arg<S>("agentname"), arg<S>("session_id"), arg<S>("filename"));
}

}  // namespace quillmere::attachments
