// One streamed provider turn with tool definitions for the page: the request checked and its
// model resolved, the session found or made, the stored history trimmed to the model's budget,
// the user's new messages stored, the provider asked (every piece of the answer goes to the
// run's sink as it arrives), and the turn's result returned. The engine never runs a tool: a
// turn that asks for tools ends with "needs_tool_response" true and its "tool_calls", and the
// page calls again with the results.
//
// After a successful turn the session's manifest (label, members, message count, token totals)
// is brought up to date in the background (a final answer, which the page stores and counts
// through the session store, is not counted twice here), one session's updates in the order of their turns,
// each a read-change-write under the session's lock, so quick turns never lose each other's
// counts; the answer may leave before the manifest is on disk. A failed or aborted turn writes no
// manifest and sends no "turn_done" of its own: a provider failure ends with the "error" delta
// "internal" "LLM call failed: {error}", and a turn whose abort flag was set while the provider
// answered drops the answer ("ABORTED").
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "app/lanes.h"
#include "chat_engine/stream_call.h"
#include "chat_stream/run_abort.h"
#include "chat_stream/stream_delta.h"
#include "ivra_chat/send_requests.h"
#include "utils/api_response.h"

namespace quillmere::stream_turn {

struct TurnSettings {
  chat_engine::StreamCallSettings call;  // back-off and time-outs of the provider call
  // True once the page that asked has gone (its view closed or reloaded). The page stores the
  // final answer of a tool loop itself; when it is gone by the end of the turn, the turn stores
  // that answer (with its usage) so the reply is there when the session is opened again.
  std::function<bool()> page_gone;
};

utils::ApiResponse send_chat_message_with_tools_stream_impl(ivra_chat::SendToolUseChatRequest req,
                                                            const chat_stream::StreamSinkPtr& sink,
                                                            const chat_stream::RunAbort& abort,
                                                            const TurnSettings& settings = {});

// The streamed turns' thread group, and the module's exit step: it stops the turns (each running
// one is cancelled and joined), then writes the manifest updates they posted.
app::ThreadGroup& stream_turn_threads();
void stop_stream_turns();

// Waits until every manifest update started so far has been written (tests, exit).
bool wait_for_housekeeping(std::chrono::milliseconds limit);

// How many sessions have manifest updates waiting or being written; 0 once all are written.
std::size_t sessions_with_pending_housekeeping();

}  // namespace quillmere::stream_turn
