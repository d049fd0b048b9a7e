// One streamed provider turn with tool definitions: the request in the provider's dialect, the
// attempts with back-off, the answer read as an event stream (or, when the provider answers a
// stream request with a whole JSON answer, that answer), every piece forwarded to the sink as a
// stream delta, and the whole turn returned as one ToolUseResponse. The call never runs a tool.
//
// Time-outs: the provider "local" gets 2 s to connect and 2 s per read, and a silent read is "no
// data yet" (a long prompt prefill is no failure); every other provider gets 600 s for the whole
// exchange and 120 s per read. Attempts: statuses 408, 425, 429 and 5xx, transport failures and a
// read failure before the first event are asked again, up to the policy's limit, after the
// back-off of provider_retry.h (Retry-After honoured); a client that cannot load libcurl is not
// (http_client::worth_retrying). A 400/422 to a request with reasoning keys is sent again at once
// without them, once per provider and model.
//
// Cancelling: setting the run's abort flag cuts a connect, a read or a back-off wait at once (the
// connection is closed); the call then sends the "aborted" delta and returns the record so far
// (or the empty aborted record when nothing was read), never an error.
//
// Failures that end the call with an error text (after one "provider_error" delta): a status or
// transport failure that is not retried, attempts used up, an unreadable plain answer ("Failed to
// parse provider response: ..."; no delta). Failures inside a stream end it with the record of
// what arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_engine/provider_retry.h"
#include "chat_engine/tool_response.h"
#include "chat_stream/run_abort.h"
#include "chat_stream/stream_delta.h"
#include "ivra_chat/tool_records.h"
#include "lane_phase/slots_poller.h"
#include "providers/dialect.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

struct StreamCallInput {
  std::string provider_id;
  providers::Dialect dialect = providers::Dialect::kOpenAi;  // as provider resolution chose it
  std::optional<std::string> base_url;  // the dialect's default when absent or empty
  std::string model;
  std::string api_key;
  std::string system_prompt;  // as sent: a prior summary is already in it
  nlohmann::json messages = nlohmann::json::array();  // provider messages, none of them "system"
  std::vector<ivra_chat::ToolDefinition> tools;
  std::optional<std::string> reasoning_effort;
  std::optional<nlohmann::json> media_blocks;  // content blocks added to the last user message
  std::optional<std::uint64_t> output_ceiling;
};

// What tests and the local lane may change; the defaults are the program's.
struct StreamCallSettings {
  RetryPolicy policy = kStreamRetryPolicy;
  std::chrono::milliseconds local_read_timeout{2000};
  lane_phase::SlotsFetch slots_fetch;  // the HTTP GET of lane_phase when empty
  lane_phase::PollerTiming poller_timing;
};

// The request as it goes on the wire (exposed for tests of its shape).
ProviderRequest build_stream_request(const StreamCallInput& input);

// Adds "stream_options" {"include_usage": true} for the provider "local" when the body has none.
void apply_local_stream_options(nlohmann::json& body, std::string_view provider_id);

Result<ToolUseResponse> call_chat_completion_with_tools_stream(const StreamCallInput& input,
                                                               const chat_stream::StreamSinkPtr& sink,
                                                               const chat_stream::RunAbort& abort,
                                                               const StreamCallSettings& settings = {});

}  // namespace quillmere::chat_engine
