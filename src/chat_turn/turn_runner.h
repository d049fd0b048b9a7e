// The runner of the three chat-turn commands. It starts the run (registered in the abort
// registry under the request's `request_id`, so cancel_chat_session reaches it), runs the engine
// body on a thread of the caller module's turn group and answers, exactly once, with whichever
// comes first: the body's envelope or the run's cancel. The command's own worker is not held while
// the turn runs: the answer goes to `answer` (the call's Reply) from the turn's thread or from the
// cancelling thread.
//
// - Cancel first: api_error("ABORTED", "aborted", {}) at once; the body runs on to its end on its
//   thread, and its envelope is dropped. For a streamed turn the abort flag is set first, then one
//   error delta {"kind":"error","code":"aborted","message":"User aborted"} goes out on the
//   runner's own channel handle, then the sink is muted, so no later delta of the body reaches
//   the page.
// - Body first: its envelope unchanged; a body that throws gives api_error("INTERNAL",
//   "Task panicked: {what}" or "Stream task panicked: {what}", {}).
// - The registration is released when the body ends, on both paths, so the registry counts a
//   cancelled run until its body is done. The turn watches the outliving token: a closing view
//   does not stop it (its channel messages are dropped by then anyway).
// - The group stopping (the program exits) cancels every running turn the same way, and the stop
//   waits for their bodies. Once it has stopped, a new turn is cancelled before its body runs.
// - A non-streaming body gets the turn's stop token, which fires on both cancels, so the provider
//   call it waits on ends then and the group's stop does not wait for the call's time-out.
// Without a request id the turn is neither registered nor counted, and only the group's stop
// cancels it.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/channel.h"
#include "app/lanes.h"
#include "cancel_session/abort_registry.h"
#include "chat_stream/run_abort.h"
#include "chat_stream/stream_delta.h"
#include "utils/api_response.h"

namespace quillmere::chat_turn {

using TurnAnswer = std::function<void(utils::ApiResponse)>;
using TurnBody = std::function<utils::ApiResponse(std::stop_token stop)>;
// A streamed turn writes its deltas through the run's muted sink (over the call's channel) and
// watches the run's abort flag.
using StreamTurnBody =
    std::function<utils::ApiResponse(const chat_stream::StreamSinkPtr& sink, const chat_stream::RunAbort& abort)>;

void start_chat_turn(app::ThreadGroup& turns, cancel_session::AbortRegistry& runs,
                     const std::optional<std::string>& request_id, TurnBody body, TurnAnswer answer);

void start_streaming_chat_turn(app::ThreadGroup& turns, cancel_session::AbortRegistry& runs,
                               const std::optional<std::string>& request_id, const app::Channel& channel,
                               StreamTurnBody body, TurnAnswer answer);

// The turns of the two non-streaming chat commands, and their module's exit step.
app::ThreadGroup& chat_turn_threads();
void stop_chat_turns();

}  // namespace quillmere::chat_turn
