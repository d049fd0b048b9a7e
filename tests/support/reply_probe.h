// Runs a function that answers through a Reply (a command that answers later) and waits, at most
// five seconds, for its answer.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "app/reply.h"

namespace quillmere::testing {

inline app::CommandAnswer answer_through_reply(std::string_view command, const std::function<void(app::Reply)>& start,
                                               app::CommandContext context = {}) {
  auto answer = std::make_shared<std::promise<app::CommandAnswer>>();
  auto got = answer->get_future();
  auto responder =
      std::make_shared<app::OnceResponder>([answer](app::CommandAnswer a) { answer->set_value(std::move(a)); }, command);
  start(app::Reply(std::move(responder), std::make_shared<app::StopSignal>(), context));
  if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return app::CommandAnswer{false, "no answer within five seconds"};
  }
  return got.get();
}

}  // namespace quillmere::testing
