/*
 * Connects the page's streaming chat command to the chat-turn runner. The handler gives the runner
 * two callbacks: one runs the turn, the other finishes the reply with the turn's envelope.
 */
#include "stream_turn/commands.h"

#include "app/reply.h"
#include "cancel_session/abort_registry.h"
#include "chat_turn/turn_runner.h"
#include "stream_turn/stream_turn.h"

namespace quillmere::stream_turn {

namespace {

void send_chat_message_with_tools_stream(app::Reply reply, ivra_chat::SendToolUseChatRequest req, app::Channel channel) {
  // Copied first, since req is moved into a callback within the same call and argument evaluation
  // order is unspecified.
  const auto request_id = req.request_id;
  app::StopSignalPtr call = reply.stop();
  chat_turn::start_streaming_chat_turn(
      stream_turn_threads(), cancel_session::abort_registry(), request_id, channel,
      [req = std::move(req), call](const chat_stream::StreamSinkPtr& sink, const chat_stream::RunAbort& abort) mutable {
        TurnSettings settings;
        // Without a stop signal the page counts as still there, so storing a final answer is left
        // to it.
        settings.page_gone = [call] { return call && call->view_closed(); };
        return send_chat_message_with_tools_stream_impl(std::move(req), sink, abort, settings);
      },
      [reply](utils::ApiResponse envelope) { reply.finish(std::move(envelope)); });
}

}  // namespace

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("send_chat_message_with_tools_stream", &send_chat_message_with_tools_stream, app::reply(),
            arg<ivra_chat::SendToolUseChatRequest>("req"), app::channel("onStream"));
}

}  // namespace quillmere::stream_turn
