/*
 * Turns the payloads of one event stream into deltas for the sink and, at the end, into one
 * ToolUseResponse. read_stream_events pulls payloads and feeds on_payload, which handles what the
 * dialects share (end mark, unreadable JSON, citations, error objects) and passes the event to the
 * dialect's handler through a member pointer. The handlers gather text, thinking and tool calls
 * while sending them on, and hold counts the gathered pieces against one size limit. finish must
 * run once and last: it moves the gathered texts out and picks the end reason from flags set on
 * the way.
 */
#include "chat_engine/stream_events.h"

#include <fmt/format.h>

#include "chat_engine/content_split.h"
#include "chat_engine/json_lookup.h"
#include "chat_engine/usage_extract.h"
#include "codec/outside_json.h"
#include "http_client/http_client.h"
#include "ivra_chat/chat_message.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;
using json_lookup::member;
using json_lookup::text;
using providers::Dialect;
namespace cs = chat_stream;

constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";
// Provider text in a log line (error texts, tool-call ids and names) is escaped first.
constexpr auto esc = utils::escape_control_characters;

// Gives nothing for a missing key, a fraction such as 1.0, or an unsigned value above INT64_MAX,
// which would turn negative in the conversion.
std::optional<std::int64_t> signed_of(const Json& v, const char* key) {
  const Json* m = member(v, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return m->get<std::int64_t>();
}
// The counterpart for counts: -1 gives nothing instead of wrapping to a huge number.
std::optional<std::uint64_t> unsigned_of(const Json& v, const char* key) {
  const Json* m = member(v, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (!m->is_number_unsigned() && m->get<std::int64_t>() < 0) return std::nullopt;
  return m->get<std::uint64_t>();
}
// Null for a missing key and for any other type, so a "tool_calls" of null is skipped like an
// absent one.
const Json* list_of(const Json& v, const char* key) {
  const Json* m = member(v, key);
  return m && m->is_array() ? m : nullptr;
}

// The thinking and answer texts of a chunk delta's "content" (think tags inside a text are not
// looked at: they pass through as answer text).
std::pair<std::optional<std::string>, std::optional<std::string>> split_mistral_delta_content(const Json& delta) {
  // A plain string is answer text; only an array can yield thinking. Empty results come back as
  // absent, so the caller sends no empty deltas for them.
  const Json* content = member(delta, "content");
  if (!content) return {};
  if (content->is_array()) {
    auto [thinking, answer] = split_mistral_content(*content);
    return {thinking.empty() ? std::nullopt : std::optional(std::move(thinking)),
            answer.empty() ? std::nullopt : std::optional(std::move(answer))};
  }
  if (content->is_string() && !content->get_ref<const std::string&>().empty())
    return {std::nullopt, content->get<std::string>()};
  return {};
}

void trim_in_place(std::string& s) {
  // The view points into the string itself, so the offset is taken before any change. The tail is
  // cut first, which leaves the offset valid: "  ab " has offset 2 and length 2, is resized to 4
  // and then loses its first 2 characters.
  const std::string_view t = utils::trim_whitespace(s);
  const std::size_t from = static_cast<std::size_t>(t.data() - s.data());
  s.resize(from + t.size());
  s.erase(0, from);
}

}  // namespace

// Removes no secrets: the sink gets the message exactly as passed, only the log line is escaped.
// Text that may quote a key has to be redacted by the caller.
void emit_stream_error(cs::StreamSink& sink, std::string_view code, std::string_view message) {
  // The message is the provider's or the transport's text: escaped, it cannot end the log line.
  utils::log_warn(kLogTarget, "[SPEC_258] stream error: {}: {}", esc(code), esc(message));
  (void)sink.send(cs::ErrorDelta{std::string(code), std::string(message)});
}

StreamEvents::StreamEvents(Dialect dialect, std::string provider_id, cs::StreamSink& sink,
                           std::vector<std::string> secrets)
    : dialect_(&dialect_entry(dialect)), provider_id_(std::move(provider_id)), sink_(sink), secrets_(std::move(secrets)) {}

// Books bytes before they are stored; on false the caller must drop the piece. Once the limit is
// passed every later piece is refused silently, so the sink gets one error delta, not one per
// piece.
bool StreamEvents::hold(std::size_t bytes) {
  if (too_large_) return false;
  // The held count never exceeds the limit, so the subtraction cannot wrap. With 10 bytes left, a
  // piece of 10 fits and one of 11 is refused.
  if (bytes <= kMaxStreamAnswerBytes - held_) {
    held_ += bytes;
    return true;
  }
  too_large_ = true;
  // Counts as a read error, so finish sends no TurnDone and reports "read_error".
  read_error_ = true;
  emit_stream_error(sink_, "parse_error",
                    fmt::format("SSE read error: the answer is longer than {} MiB; the stream was stopped",
                                kMaxStreamAnswerBytes >> 20));
  return false;
}

// A refused piece is neither stored nor sent, which keeps the sink and the record in step. The
// append comes before the send because the send moves the piece away.
void StreamEvents::add_text(std::string piece) {
  if (!hold(piece.size())) return;
  content_ += piece;
  (void)sink_.send(cs::TextDelta{std::move(piece)});
}
void StreamEvents::add_thinking(std::string piece) {
  if (!hold(piece.size())) return;
  reasoning_ += piece;
  (void)sink_.send(cs::ThinkingDelta{std::move(piece)});
}
// The newest count replaces the earlier one; nothing is summed across events.
void StreamEvents::send_usage(const ivra_chat::TokenUsage& usage) {
  usage_ = usage;
  (void)sink_.send(cs::UsageDelta{usage.prompt_tokens, usage.completion_tokens});
}

// Returns true when reading should stop: at the end mark, at a provider error or once the answer
// is too large. An unreadable payload returns false, so the stream goes on, but its flag stays set
// and shows in the end reason.
bool StreamEvents::on_payload(std::string_view payload) {
  // Even an empty payload counts as the first one, and from then on a read failure is no longer
  // retried. The hook is cleared as it is taken, so it runs once.
  if (!got_first_) {
    got_first_ = true;
    if (first_hook_) std::exchange(first_hook_, nullptr)();
  }
  if (payload.empty()) return false;
  // The end mark is not JSON and has to be caught before the parser, which would report it as an
  // error.
  if (payload == "[DONE]") {
    saw_done_ = true;
    return true;
  }
  auto parsed = codec::parse_outside_json(payload);
  if (!parsed) {
    // The reader's own words for what is wrong.
    parse_error_ = true;
    emit_stream_error(sink_, "parse_error",
                      http_client::redact(fmt::format("Failed to parse SSE payload: {}", parsed.error()), secrets_));
    return false;
  }
  const Json& event = *parsed;
  // Done for every dialect and before the error check, so citations in a failing event are kept
  // too. For a repeated address the first citation wins.
  for (ivra_chat::Citation& c : extract_citations(event))
    if (seen_urls_.insert(c.url).second) citations_.push_back(std::move(c));
  // Without a message text in the error the sink is told "provider error". The dialect's handler
  // does not see this event.
  if (const Json* error = member(event, "error")) {
    provider_error_ = true;
    emit_stream_error(sink_, "provider_error",
                      http_client::redact(text(*error, "message").value_or("provider error"), secrets_));
    return true;
  }
  (this->*dialect_->stream_event)(event);
  // The handlers return nothing, so passing the size limit is learned from the flag.
  return too_large_;
}

// Handles chunks whose tool calls arrive in fragments. Each fragment finds its accumulator by
// index, the first one supplies id and name, and the rest append argument text that is parsed only
// in finish.
void StreamEvents::openai_chunk(const Json& event) {
  if (const Json* choices = list_of(event, "choices")) {
    for (const Json& choice : *choices) {
      if (const Json* delta = member(choice, "delta")) {
        auto [think, answer] = split_mistral_delta_content(*delta);
        if (think) add_thinking(std::move(*think));
        if (answer) add_text(std::move(*answer));
        if (auto r = extract_reasoning_delta(*delta); r && !r->empty()) add_thinking(std::move(*r));
        if (const Json* fragments = list_of(*delta, "tool_calls")) {
          for (const Json& fragment : *fragments) {
            // A server that leaves out the index gets 0, so its fragments gather in one call.
            const std::int64_t index = signed_of(fragment, "index").value_or(0);
            const Json* fn = member(fragment, "function");
            ToolAccumulator& acc = calls_[index];
            // Once a name is stored the call has started: later fragments may lack id and name,
            // and their deltas use the stored id.
            if (acc.name.empty()) {
              acc.name = fn ? text(*fn, "name").value_or("") : "";
              // The index in a made-up id keeps calls of the same chunk apart even when their time
              // stamps are equal.
              acc.id = text(fragment, "id").value_or(fmt::format("call_synthesized_{}_{}", index, ivra_chat::now_ts()));
              utils::log_info(kLogTarget, "[SPEC_258] tool_call start: idx={} id={} name={}", index, esc(acc.id), esc(acc.name));
              if (!acc.name.empty()) (void)sink_.send(cs::ToolCallStart{acc.id, acc.name});
            }
            const Json* args = fn ? member(*fn, "arguments") : nullptr;
            if (!args) continue;
            if (args->is_string()) {
              const auto& piece = args->get_ref<const std::string&>();
              // Pieces are joined as they come: the fragments {"a": and 1} give {"a":1}. An empty
              // piece is skipped, and the size is booked last so that only stored bytes count.
              if (piece.empty() || !hold(piece.size())) continue;
              acc.arguments += piece;
              (void)sink_.send(cs::ToolCallDelta{acc.id, piece});
            } else {
              // The value itself may hold user data; its type and size say enough.
              utils::log_warn(kLogTarget, "[SPEC_258] tool_call arguments NOT a string: id={} name={} args_type={} args_len={}",
                              esc(acc.id), esc(acc.name), args->type_name(), args->dump().size());
            }
          }
        }
      }
      // Empty text and the literal text "null" mean "not finished yet"; taking them would
      // overwrite a real reason or make an unfinished stream look done.
      if (auto reason = text(choice, "finish_reason"); reason && !reason->empty() && *reason != "null")
        finish_reason_ = *reason;
    }
  }
  // Outside the choices loop, because the usage may come in a chunk whose choices list is empty.
  if (auto usage = extract_usage(event, false)) send_usage(*usage);
}

// Follows content blocks by index: a start event opens the block, delta events extend it, a stop
// event closes it. Tool input is gathered in the block; text and thinking go straight to the
// shared buffers.
void StreamEvents::anthropic_event(const Json& event) {
  const std::string type = text(event, "type").value_or("");
  const std::uint64_t index = unsigned_of(event, "index").value_or(0);
  if (type == "message_start") {
    if (auto usage = extract_anthropic_message_usage(event)) {
      // Kept apart from the usage record because later "message_delta" events carry the output
      // count and are combined with this value.
      anthropic_prompt_ = usage->prompt_tokens;
      send_usage(*usage);
    }
  } else if (type == "content_block_start") {
    const Json* block = member(event, "content_block");
    if (!block) return;
    // The input text starts empty whatever the block holds, since the arguments are built from the
    // input_json_delta pieces alone.
    AnthropicBlock b{text(*block, "type").value_or(""), text(*block, "id").value_or(""),
                     text(*block, "name").value_or(""), ""};
    if (b.type == "thinking") {
      if (auto t = text(*block, "thinking"); t && !t->empty()) add_thinking(std::move(*t));
    } else if (b.type == "text") {
      if (auto t = text(*block, "text"); t && !t->empty()) add_text(std::move(*t));
    } else if (b.type == "tool_use" && !b.name.empty()) {
      (void)sink_.send(cs::ToolCallStart{b.id, b.name});
    }
    // Stored after the sends above, which still read the block; the move empties it.
    blocks_[index] = std::move(b);
  } else if (type == "content_block_delta") {
    const Json* delta = member(event, "delta");
    if (!delta) return;
    const std::string dtype = text(*delta, "type").value_or("");
    if (dtype == "text_delta") {
      add_text(text(*delta, "text").value_or(""));
    } else if (dtype == "thinking_delta") {
      add_thinking(text(*delta, "thinking").value_or(""));
    } else if (dtype == "input_json_delta") {
      auto it = blocks_.find(index);
      auto piece = text(*delta, "partial_json");
      // A piece for a block that was never opened is dropped. hold is asked last, so dropped
      // pieces take nothing from the size limit.
      if (it == blocks_.end() || !piece || !hold(piece->size())) return;
      it->second.input_json += *piece;
      (void)sink_.send(cs::ToolCallDelta{it->second.id, std::move(*piece)});
    }
  } else if (type == "content_block_stop") {
    // Text and thinking blocks stop as well, but only a tool call has an end delta.
    if (auto it = blocks_.find(index); it != blocks_.end() && it->second.type == "tool_use")
      (void)sink_.send(cs::ToolCallEnd{it->second.id});
  } else if (type == "message_delta") {
    if (const Json* delta = member(event, "delta"))
      if (auto reason = text(*delta, "stop_reason")) finish_reason_ = *reason;
    if (const Json* usage = member(event, "usage")) {
      // The output count arrives here; the prompt count came with "message_start" and is kept.
      ivra_chat::TokenUsage u = usage_.value_or(ivra_chat::TokenUsage{});
      // With 1200 prompt tokens from "message_start" and 85 output tokens here, the sink gets 1200
      // and 85. Without the stored value the prompt count would be sent as 0.
      u.prompt_tokens = anthropic_prompt_.value_or(0);
      u.completion_tokens = unsigned_of(*usage, "output_tokens").value_or(0);
      send_usage(u);
    }
  } else if (type == "message_stop") {
    // The done delta goes out at once, and the flag below keeps finish from sending it again.
    // Reading goes on until the stream itself ends.
    saw_done_ = true;
    (void)sink_.send(cs::TurnDone{});
    turn_done_sent_ = true;
  }
}

// A function call arrives whole in one part, so its start, arguments and end are sent together and
// nothing is left open for finish.
void StreamEvents::gemini_event(const Json& event) {
  if (const Json* candidates = list_of(event, "candidates")) {
    for (const Json& candidate : *candidates) {
      const Json* content = member(candidate, "content");
      if (const Json* parts = content ? list_of(*content, "parts") : nullptr) {
        for (const Json& part : *parts) {
          const Json* thought = member(part, "thought");
          // Only a real boolean true marks thinking; any other type leaves the part as answer
          // text.
          const bool is_thought = thought && thought->is_boolean() && thought->get<bool>();
          if (auto t = text(part, "text")) {
            if (is_thought)
              add_thinking(std::move(*t));
            else
              add_text(std::move(*t));
          }
          const Json* call = member(part, "functionCall");
          if (!call) continue;
          const std::string name = text(*call, "name").value_or("");
          if (name.empty()) continue;
          const Json* args = member(*call, "args");
          // A call without arguments gets an empty object, so that its text still parses in
          // finish.
          const std::string arguments = args ? args->dump() : std::string("{}");
          // Leaves the whole event, its usage included; on_payload then stops the stream because
          // the size flag is set.
          if (!hold(arguments.size())) return;
          // The ids are made here from a counter that runs on across events: gemini-tc-0, then
          // gemini-tc-1. The counter has already moved on when the call is stored, hence the minus
          // 1, which gives the key the id's number.
          const std::string id = fmt::format("gemini-tc-{}", gemini_calls_++);
          (void)sink_.send(cs::ToolCallStart{id, name});
          (void)sink_.send(cs::ToolCallDelta{id, arguments});
          (void)sink_.send(cs::ToolCallEnd{id});
          calls_[static_cast<std::int64_t>(gemini_calls_ - 1)] = ToolAccumulator{id, name, arguments, true};
        }
      }
      if (auto reason = text(candidate, "finishReason")) finish_reason_ = *reason;
    }
  }
  if (auto usage = extract_gemini_usage(event)) send_usage(*usage);
}

void StreamEvents::on_read_error(std::string_view message) {
  // The flag makes the record end with "read_error", although the delta below carries the code
  // "parse_error".
  read_error_ = true;
  emit_stream_error(sink_, "parse_error", http_client::redact(fmt::format("SSE read error: {}", message), secrets_));
}

// Only tells the sink; the record learns of the abort from the argument of finish.
void StreamEvents::on_abort() { emit_stream_error(sink_, "aborted", "User aborted"); }

ToolUseResponse StreamEvents::finish(bool aborted) {
  // Closes calls still open in dialects that send no end per call. This happens after an abort or
  // a failure too, and before the done delta, so the sink is not left with an open call.
  if (dialect_->ends_open_calls_at_finish)
    for (auto& [index, acc] : calls_)
      if (!acc.ended) {
        (void)sink_.send(cs::ToolCallEnd{acc.id});
        acc.ended = true;
      }
  // A stream cut off by a failure or an abort is not reported as done: its error delta is the
  // last word. (One unreadable event that the stream got past is no such failure.)
  if (!turn_done_sent_ && !aborted && !read_error_ && !provider_error_) {
    (void)sink_.send(cs::TurnDone{});
    turn_done_sent_ = true;
  }

  ToolUseResponse r;
  auto take_call = [&](const std::string& id, const std::string& name, const std::string& arguments, bool log) {
    // Argument text that does not parse does not lose the call: it stays in the record with the
    // error in args_truncated.
    ivra_chat::LlmToolCall call = ivra_chat::tool_call_from_argument_text(id, name, arguments);
    if (log) {
      // Arguments may carry the user's data: the log names their size only.
      if (call.args_truncated)
        utils::log_warn(kLogTarget, "[SPEC_258] tool_call args parse FAILED: id={} name={} buf_len={} error={}", esc(id),
                        esc(name), arguments.size(), esc(*call.args_truncated));
      utils::log_info(kLogTarget, "[SPEC_258] tool_call final: id={} name={} args_len={} args_truncated={}", esc(id), esc(name),
                      arguments.size(), call.args_truncated.has_value());
    }
    r.tool_calls.push_back(std::move(call));
  };
  // Each dialect fills one of the two stores, and the table entry says which one to read.
  if (dialect_->calls_from_blocks) {
    for (const auto& [index, b] : blocks_)
      if (b.type == "tool_use") take_call(b.id, b.name, b.input_json, false);
  } else {
    for (const auto& [index, acc] : calls_) take_call(acc.id, acc.name, acc.arguments, true);
  }
  const bool had_finish = !finish_reason_.empty();
  // Gathered calls are enough even when the provider named another reason, and the reason is
  // enough even when no call was gathered.
  r.needs_tool_response = !r.tool_calls.empty() || finish_reason_ == "tool_calls" || finish_reason_ == "tool_use";
  // The first match wins, so a stream that passed one unreadable event and then reached its end
  // mark reports "parse_error" although TurnDone was sent. "eof" means that neither an end mark
  // nor a finish reason came.
  if (aborted)
    r.stream_end_reason = "aborted";
  else if (read_error_)
    r.stream_end_reason = "read_error";
  else if (parse_error_)
    r.stream_end_reason = "parse_error";
  else if (provider_error_)
    r.stream_end_reason = "provider_error";
  else if (saw_done_ || had_finish)
    r.stream_end_reason = "done";
  else
    r.stream_end_reason = "eof";
  // The default depends on whether tools are to be answered, so it is chosen after that is known;
  // the end reason above still used the provider's own word.
  if (!had_finish) finish_reason_ = std::string(dialect_->finish_reason_when_none(r.needs_tool_response));
  r.finish_reason = finish_reason_;
  // The gathered texts move into the record, trimmed where they are: no second copy.
  trim_in_place(reasoning_);
  // Thinking that is blank after trimming stays absent, whereas the content is set even when
  // empty.
  if (!reasoning_.empty()) r.reasoning_content = std::move(reasoning_);
  trim_in_place(content_);
  r.content = std::move(content_);
  r.usage = usage_;
  r.citations = citations_;
  return r;
}

// Drives one stream to its end. The result is a record in every case but one: a read failure
// before the first payload, while another attempt is allowed.
StreamOutcome read_stream_events(chat_sse::SseReader& reader, StreamEvents& events, const cs::RunAbort& abort,
                                 bool local, bool may_retry) {
  for (;;) {
    auto item = reader.next_payload_view();
    if (item && !item->has_value()) break;
    // Checked before the error, because a cancelled read comes back as an error and would
    // otherwise be reported or retried as one. A payload that arrived together with the abort is
    // dropped.
    if (abort.is_set()) {
      events.on_abort();
      break;
    }
    // An early failure comes before any payload and so before any answer delta, which means a new
    // attempt repeats nothing on the page. After the first payload the failure is reported and
    // what has arrived is kept.
    if (!item) {
      const chat_sse::ReadError& e = item.error();
      // The local server goes quiet while it reads a long prompt: that is no failure.
      if (local && e.kind == chat_sse::ReadErrorKind::TimedOut) continue;
      // A stream refused for its size would be refused again: it is not asked again.
      if (!events.got_first() && may_retry && e.kind != chat_sse::ReadErrorKind::TooLarge)
        return EarlyReadFailure{e.message};
      events.on_read_error(e.message);
      break;
    }
    if (events.on_payload(**item)) break;
  }
  // The flag is read again here, so an abort set during the last payload still marks the record as
  // aborted.
  return events.finish(abort.is_set());
}

}  // namespace quillmere::chat_engine
