// The shared wrapper of the three chat-turn commands. It starts the run (registered in the abort
// registry under the request's `request_id`, so cancel_chat_session reaches it), runs the engine body on a worker thread
// of its own and answers, exactly once, with whichever comes first: the body's envelope or the
// run's cancel. The command's own worker is not held while the turn runs: the answer goes to
// `answer` (the call's Reply) from the worker's thread or from the cancelling thread.
//
// - Cancel first: api_error("ABORTED", "aborted", {}) at once; the worker runs on, detached, and
//   its envelope is dropped. For a streamed turn the abort flag is set first, then one error
//   delta {"kind":"error","code":"aborted","message":"User aborted"} goes out on the wrapper's
//   own channel handle, then the sink is muted, so no later delta of the worker reaches the page.
// - Worker first: its envelope unchanged; a body that throws gives api_error("INTERNAL",
//   "Task panicked: {what}" or "Stream task panicked: {what}", {}).
// - The registration is released when the worker ends, on both paths, so the registry counts a
//   cancelled run until its worker is done. The turn watches the outliving token: a closing view
//   does not stop it (its channel messages are dropped by then anyway).
// Without a request id the turn is neither registered nor counted, and cannot be cancelled.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/channel.h"
#include "chat_stream/run_abort.h"
#include "chat_stream/stream_delta.h"
#include "cancel_session/abort_registry.h"
#include "utils/api_response.h"

namespace quillmere::providers {

using TurnAnswer = std::function<void(utils::ApiResponse)>;
using TurnBody = std::function<utils::ApiResponse()>;
// A streamed turn writes its deltas through the run's muted sink (over the call's channel) and
// watches the run's abort flag.
using StreamTurnBody =
    std::function<utils::ApiResponse(const chat_stream::StreamSinkPtr& sink, const chat_stream::RunAbort& abort)>;

void start_chat_turn(cancel_session::AbortRegistry& runs, const std::optional<std::string>& request_id, TurnBody body, TurnAnswer answer);

void start_streaming_chat_turn(cancel_session::AbortRegistry& runs, const std::optional<std::string>& request_id,
                               const app::Channel& channel, StreamTurnBody body, TurnAnswer answer);

}  // namespace quillmere::providers
