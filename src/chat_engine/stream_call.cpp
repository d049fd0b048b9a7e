/*
 * Runs one provider turn over HTTP. The request is built once; a loop then opens the connection,
 * sorts the outcome into transport failure, error status, event stream or whole JSON answer, and
 * either returns or goes round again. The attempt number rises only after a back-off, so the
 * resend without reasoning keys uses up no attempt. Event streams go to read_stream_events, which
 * gives back either the finished record or an early read failure that the loop turns into another
 * attempt. Errors are told to the sink first and then returned, except for an unreadable whole
 * answer, which is only returned.
 */
#include "chat_engine/stream_call.h"

#include <fmt/format.h>

#include "chat_engine/dialect_requests.h"
#include "chat_engine/dialect_table.h"
#include "chat_engine/json_lookup.h"
#include "chat_engine/reasoning_params.h"
#include "chat_engine/stream_events.h"
#include "chat_engine/usage_extract.h"
#include "chat_sse/sse_reader.h"
#include "codec/outside_json.h"
#include "http_client/http_client.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;
using json_lookup::text;
namespace cs = chat_stream;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";
// 1 MiB (1,048,576 bytes), applied to error bodies only; a whole JSON answer is read without this
// limit.
constexpr std::size_t kMaxErrorBodyBytes = std::size_t{1} << 20;


// Called afresh for each attempt, so a body changed by strip_reasoning_keys is what the next
// attempt sends.
http_client::Request http_request(const ProviderRequest& r, bool local) {
  http_client::Request h;
  h.method = "POST";
  h.url = r.url;
  h.headers = r.headers;
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw and lose the turn.
  h.body = r.body.dump(-1, ' ', false, Json::error_handler_t::replace);
  h.secrets = {r.api_key};
  if (local) {
    // A silent local server is waited for (reads of 2 s each, see body_source); only the
    // connect is limited.
    h.connect_timeout = 2s;
    h.total_timeout = 0ms;
    // Far above the 2 s read wait, so body_source's own wait sets the pace on a silent local
    // stream.
    h.idle_timeout = 24h;
  } else {
    h.connect_timeout = 600s;
    // The total covers the streamed answer too: a stream still sending after ten minutes ends as a
    // read failure.
    h.total_timeout = 600s;
    h.idle_timeout = 120s;
  }
  return h;
}

// The response body as the event reader's byte source. A read that waits `quiet` without a byte
// is a time-out for the local provider ("no data yet"); for the others the client's own per-read
// and whole-exchange limits end a silent stream.
chat_sse::ByteSource body_source(http_client::Stream& stream, bool local, std::chrono::milliseconds quiet,
                                 std::stop_token stop, std::shared_ptr<std::string> hold) {
  // The stream is captured by reference and must outlive the reader. The buffer is shared because
  // the returned span points into it.
  return [&stream, local, quiet, stop, hold]() -> std::expected<std::span<const char>, chat_sse::ReadError> {
    for (;;) {
      auto chunk = stream.read(local ? quiet : std::chrono::milliseconds(1000), stop);
      if (!chunk) {
        const auto kind = chunk.error().kind;
        // Both kinds of client time-out become TimedOut, which read_stream_events waits through
        // for the local provider only; for the others it is a failure like any other.
        const bool timed_out = kind == http_client::Error::Kind::kIdle || kind == http_client::Error::Kind::kTimeout;
        return std::unexpected(chat_sse::ReadError{timed_out ? chat_sse::ReadErrorKind::TimedOut : chat_sse::ReadErrorKind::Io,
                                                   chunk.error().message});
      }
      // The end of the body is an empty span, so it cannot be confused with "no data yet", which
      // is either an error or another round of this loop.
      if (chunk->end) return std::span<const char>();
      if (chunk->no_data_yet) {
        // Handing the quiet read back as an error returns control to read_stream_events, which
        // checks the abort flag and then asks again.
        if (local) return std::unexpected(chat_sse::ReadError{chat_sse::ReadErrorKind::TimedOut, "timed out"});
        continue;
      }
      *hold = std::move(chunk->bytes);
      // Valid only until the next read, which overwrites the buffer.
      return std::span<const char>(hold->data(), hold->size());
    }
  };
}

lane_phase::SlotsFetch default_slots_fetch() {
  return [](const std::string& url) { return lane_phase::http_slots_fetch(url); };
}

// Used for an abort at any point before an answer is read, not just in a back-off. The result is a
// successful one holding the empty aborted record, so callers do not see a failure.
Result<ToolUseResponse> aborted_during_wait(cs::StreamSink& sink) {
  utils::log_info(kLogTarget, "[581L1] abort during backoff");
  emit_stream_error(sink, "aborted", "User aborted");
  return l1_aborted_tool_response();
}

}  // namespace

// A "stream_options" already in the body wins, whatever its value, and a body that is not an
// object is left as it is.
void apply_local_stream_options(Json& body, std::string_view provider_id) {
  if (provider_id != "local" || !body.is_object() || body.contains("stream_options")) return;
  body["stream_options"] = {{"include_usage", true}};
}

ProviderRequest build_stream_request(const StreamCallInput& in) {
  ReasoningParams reasoning = reasoning_request_params(in.provider_id, in.model, in.reasoning_effort, in.output_ceiling);

  // Works on a copy, so the caller's messages stay unchanged; anything but an array counts as an
  // empty conversation.
  Json conversation = in.messages.is_array() ? in.messages : Json::array();
  bool has_assistant = false;
  for (const Json& m : conversation) has_assistant |= text(m, "role") == "assistant";
  if (in.media_blocks && in.media_blocks->is_array()) {
    // Searches from the end and stops at the first hit: with the roles user, assistant, user, tool
    // the third message gets the blocks. Without a user message no blocks are added.
    for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
      if (text(*it, "role") != "user") continue;
      // The old text goes first, then the media. The message is rebuilt from role and content
      // alone.
      Json blocks = Json::array({{{"type", "text"}, {"text", text(*it, "content").value_or("")}}});
      for (const Json& b : *in.media_blocks) blocks.push_back(b);
      *it = Json{{"role", "user"}, {"content", std::move(blocks)}};
      break;
    }
  }

  DialectRequestInput d;
  d.provider_id = in.provider_id;
  d.base_url = in.base_url;
  d.model = in.model;
  d.api_key = in.api_key;
  d.system_prompt = in.system_prompt;
  d.messages = std::move(conversation);
  d.tools = in.tools;
  d.reasoning = reasoning;
  // Anthropic refuses reasoning keys on a conversation that already holds assistant turns made
  // without them; the keys are still remembered for the rejection check.
  const DialectEntry& entry = dialect_entry(in.dialect);
  const bool keys_left_out = entry.reasoning_keys_only_on_fresh_conversation && has_assistant;
  // Only the keys are emptied; the token limit worked out along with them stays in force.
  if (keys_left_out) d.reasoning.keys = Json::object();
  ProviderRequest r = build_dialect_request(in.dialect, d);
  if (keys_left_out) r.reasoning_keys = reasoning.keys.is_object() ? reasoning.keys : Json::object();

  r.headers.emplace_back("accept", "text/event-stream");
  entry.make_streaming(r);
  // Comes last, so that it sees any "stream_options" the dialect has put into the body.
  apply_local_stream_options(r.body, in.provider_id);
  return r;
}

Result<ToolUseResponse> call_chat_completion_with_tools_stream(const StreamCallInput& in, const cs::StreamSinkPtr& sink_ptr,
                                                               const cs::RunAbort& abort,
                                                               const StreamCallSettings& settings) {
  cs::StreamSink& sink = *sink_ptr;
  const bool local = in.provider_id == "local";
  // A policy of 0 attempts still makes one, so the first failure is reported as 1/1.
  const std::uint32_t limit = std::max<std::uint32_t>(1, settings.policy.max_attempts);
  // Shared by all attempts: once the reasoning keys are stripped, they stay out for the rest of
  // this call.
  ProviderRequest request = build_stream_request(in);
  // Needed only for the address of the local slots poller; the request carries its own URL.
  const std::string base = in.base_url && !in.base_url->empty() ? *in.base_url : std::string(dialect_entry(in.dialect).default_base_url);

  // The wait before the next attempt; false when the run was aborted meanwhile. The page is told
  // the turn waits, so a silent answer area reads as the provider's delay and not as a hang.
  auto back_off = [&](std::uint32_t attempt, std::optional<std::uint64_t> retry_after, std::string_view cls,
                      std::string_view message, std::string_view reason) {
    // The sink hears of the wait before the sleep begins. The sleep returns true when it was cut
    // short by an abort, hence the negation at the end.
    const Backoff b = l1_backoff_delay_ms(settings.policy, attempt, retry_after);
    utils::log_warn(kLogTarget, "[581L1] attempt {}/{} failed (class={}, next={}ms, jitter={:+}ms): {}", attempt, limit,
                    cls, b.delay_ms, b.jitter_ms, utils::escape_control_characters(message));
    (void)sink.send(cs::RetryWait{attempt, b.delay_ms, std::string(reason), limit});
    return !l1_cancelable_sleep(b.delay_ms, abort.flag());
  };
  auto give_up = [&](std::uint32_t attempt, std::string_view cls, const std::string& message) -> Result<ToolUseResponse> {
    utils::log_warn(kLogTarget, "[581L1] attempt {}/{} failed (class={})", attempt, limit, cls);
    utils::log_warn(kLogTarget, "[581L1] retry exhausted (class={})", cls);
    emit_stream_error(sink, "provider_error", message);
    return fail(message);
  };

  // No step in the loop header: each path that retries after a wait raises the number itself. With
  // a limit of 3, failures 1 and 2 back off and failure 3 gives up.
  for (std::uint32_t attempt = 1;;) {
    if (abort.is_set()) return aborted_during_wait(sink);
    auto opened = http_client::open_stream(http_request(request, local), abort.token());
    if (!opened) {
      // An aborted connect also arrives as an error, so the flag is asked first; otherwise the
      // abort would be reported or retried as a transport failure.
      if (abort.is_set()) return aborted_during_wait(sink);
      const std::string message = "Provider transport error: " + opened.error().message;
      if (!http_client::worth_retrying(opened.error())) {
        emit_stream_error(sink, "provider_error", message);
        return fail(message);
      }
      if (attempt >= limit) return give_up(attempt, "transport", message);
      if (!back_off(attempt, std::nullopt, "transport", message, "unreachable")) return aborted_during_wait(sink);
      ++attempt;
      continue;
    }
    http_client::Stream& stream = **opened;
    const long status = stream.status();

    if (status >= 400) {
      const auto retry_after = stream.header("retry-after").and_then(
          [](std::string_view h) { return parse_retry_after(h); });
      // An error body is read for its message: a longer one is left unread.
      auto raw = stream.read_all(abort.token(), kMaxErrorBodyBytes);
      // An abort cuts the read short, and the missing body must not be classified as the
      // provider's answer. A read that failed for another reason counts as an empty body.
      if (abort.is_set()) return aborted_during_wait(sink);
      const std::string body = http_client::redact(utils::utf8_lossy(raw ? *raw : std::string()), {request.api_key});
      // The recording call stands last because it has a side effect: the pair is noted only when a
      // 400 or 422 met a request with keys. It is true once per pair, so a further refusal falls
      // through to the normal classification and cannot loop.
      if ((status == 400 || status == 422) && request.reasoning_keys.is_object() && !request.reasoning_keys.empty() &&
          record_reasoning_toggle_rejection(in.provider_id, in.model)) {
        utils::log_info(kLogTarget, "[520A] reasoning toggle rejected by provider \u2014 retrying without");
        strip_reasoning_keys(request);
        continue;
      }
      // The clamp keeps the narrowing cast from wrapping: 65936 would otherwise turn into 400.
      const HttpFailure failure = l1_classify_http_error(static_cast<std::uint16_t>(std::min<long>(status, 65535)), body);
      const std::string cls = fmt::format("http_{}", status);
      if (!failure.retryable) {
        emit_stream_error(sink, "provider_error", failure.text);
        return fail(failure.text);
      }
      if (attempt >= limit) return give_up(attempt, cls, failure.text);
      // For the page only: 429 is "rate_limited", every other retried status, 503 or 408 for
      // instance, is "server_error".
      const std::string_view reason = status == 429 ? "rate_limited" : "server_error";
      if (!back_off(attempt, retry_after, cls, failure.text, reason)) return aborted_during_wait(sink);
      ++attempt;
      continue;
    }

    const std::string content_type = utils::ascii_lowercase(stream.header("content-type").value_or(""));
    // A substring test on the lower-cased value, so "text/event-stream; charset=utf-8" matches. A
    // missing header leads to the whole-answer path below.
    if (content_type.find("text/event-stream") != std::string::npos) {
      chat_sse::SseReader reader(
          body_source(stream, local, settings.local_read_timeout, abort.token(), std::make_shared<std::string>()));
      // Declared before the events object, whose hook refers to it, so it is destroyed after that
      // object.
      std::optional<lane_phase::PollerStop> poller;
      if (local)
        poller.emplace(lane_phase::spawn_slots_poller(lane_phase::slots_url(base), sink_ptr,
                                                      settings.slots_fetch ? settings.slots_fetch : default_slots_fetch(),
                                                      settings.poller_timing));
      StreamEvents events(in.dialect, in.provider_id, sink, {in.api_key});
      // Runs before the first payload is parsed, so the poller is dropped ahead of any answer
      // delta. For other providers the optional is empty and the reset does nothing.
      events.set_first_payload_hook([&poller] { poller.reset(); });
      // On the last attempt the reader may not hand back an early failure and makes a record of it
      // instead, so no give_up is needed here.
      StreamOutcome outcome = read_stream_events(reader, events, abort, local, attempt < limit);
      if (auto* record = std::get_if<ToolUseResponse>(&outcome)) return std::move(*record);
      const std::string message = "SSE read error: " + std::get<EarlyReadFailure>(outcome).message;
      // No payload has come on this path, so the hook has not run and the poller must be dropped
      // here, before the wait.
      poller.reset();
      if (!back_off(attempt, std::nullopt, "transport", message, "interrupted")) return aborted_during_wait(sink);
      ++attempt;
      continue;
    }

    // A whole JSON answer to a stream request.
    auto raw = stream.read_all(abort.token());
    if (!raw && abort.is_set()) return aborted_during_wait(sink);
    // A failed read and unparsable text share one error path, and the message is redacted as it
    // may quote the provider.
    Result<Json> read = raw ? codec::parse_outside_json(*raw) : Result<Json>(std::unexpected(raw.error().message));
    if (!read) return fail(http_client::redact("Failed to parse provider response: " + read.error(), {request.api_key}));
    const Json& answer = *read;
    Result<ToolUseResponse> parsed = read_tool_answer(in.dialect, answer);
    if (!parsed) {
      emit_stream_error(sink, "provider_error", parsed.error());
      return parsed;
    }
    // A whole answer has no end mark of its own, so the reason is set here. The deltas below
    // follow the order of a stream: thinking, text, done.
    parsed->stream_end_reason = "done";
    if (parsed->reasoning_content && !parsed->reasoning_content->empty())
      (void)sink.send(cs::ThinkingDelta{*parsed->reasoning_content});
    if (!parsed->content.empty()) (void)sink.send(cs::TextDelta{parsed->content});
    (void)sink.send(cs::TurnDone{});
    return parsed;
  }
}

}  // namespace quillmere::chat_engine
