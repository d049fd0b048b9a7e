// The shared wrapper of the three chat-turn commands: it hands the run to the abort registry
// under the request's `request_id`, runs the engine body on a worker thread of its own and
// answers with whichever comes first, the body's envelope or the cancel signal.
//
// - Cancel first: the answer is api_error("ABORTED", "aborted", {}) at once; the worker runs on,
//   detached, and its envelope is dropped. For a streamed turn the abort flag is set first, then
//   one error delta {"kind":"error","code":"aborted","message":"User aborted"} goes out on the
//   wrapper's own channel handle, then the sink is muted, so no later delta of the worker
//   reaches the page.
// - Worker first: its envelope unchanged; a body that throws gives api_error("INTERNAL",
//   "Task panicked: {what}" or "Stream task panicked: {what}", {}).
// - The run's registry count is released when the worker ends, on both paths.
// Without a request id nothing is registered and the turn cannot be cancelled.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/channel.h"
#include "providers/abort_registry.h"
#include "utils/api_response.h"

namespace quillmere::providers {

// The stream sink of a turn: passes each delta to the channel until muted, then drops it.
class MutedSink {
 public:
  MutedSink(app::Channel channel, std::shared_ptr<std::atomic<bool>> muted)
      : channel_(std::move(channel)), muted_(std::move(muted)) {}
  // Never fails; a dropped delta is logged by its kind.
  void send(const nlohmann::json& delta) const;

 private:
  app::Channel channel_;
  std::shared_ptr<std::atomic<bool>> muted_;
};

using TurnBody = std::function<utils::ApiResponse()>;
using StreamTurnBody = std::function<utils::ApiResponse(const MutedSink& sink, const std::atomic<bool>& abort)>;

utils::ApiResponse run_chat_turn(const std::shared_ptr<AbortRegistry>& registry,
                                 const std::optional<std::string>& request_id, TurnBody body);

utils::ApiResponse run_streaming_chat_turn(const std::shared_ptr<AbortRegistry>& registry,
                                           const std::optional<std::string>& request_id, const app::Channel& channel,
                                           StreamTurnBody body);

}  // namespace quillmere::providers
