// The two non-streaming chat commands and their registration. Each takes its request under
// "req" and answers later: the turn runs on a thread of the module's turn group (turn_runner.h),
// which answers "ABORTED" at once when cancel_chat_session names the request's `request_id`
// (the turn itself runs on to its end and still stores what it stores).
#pragma once

#include <utility>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/reply.h"
#include "chat_turn/send_chat.h"
#include "cancel_session/abort_registry.h"
#include "chat_turn/turn_runner.h"

namespace quillmere::chat_turn {

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add(
      "send_chat_message",
      [](app::Reply reply, ivra_chat::SendChatMessageRequest req) {
        auto id = req.request_id;
        start_chat_turn(
            chat_turn_threads(), cancel_session::abort_registry(), id,
            [req = std::move(req)](std::stop_token stop) mutable {
              return send_chat_message_impl(std::move(req), std::move(stop));
            },
            [reply](utils::ApiResponse r) { reply.finish(std::move(r)); });
      },
      app::reply(), arg<ivra_chat::SendChatMessageRequest>("req"));
  table.add(
      "send_chat_message_with_tools",
      [](app::Reply reply, ivra_chat::SendToolUseChatRequest req) {
        auto id = req.request_id;
        start_chat_turn(
            chat_turn_threads(), cancel_session::abort_registry(), id,
            [req = std::move(req)](std::stop_token stop) mutable {
              return send_chat_message_with_tools_impl(std::move(req), std::move(stop));
            },
            [reply](utils::ApiResponse r) { reply.finish(std::move(r)); });
      },
      app::reply(), arg<ivra_chat::SendToolUseChatRequest>("req"));
}

}  // namespace quillmere::chat_turn
