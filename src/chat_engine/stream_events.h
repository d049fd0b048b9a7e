// The reading of one streamed provider answer: each event of the body becomes stream deltas at
// once, in arrival order, while the answer text, the reasoning, the tool calls, the usage and the
// cited sources are gathered into the turn's ToolUseResponse.
//
// OpenAI-compatible chunks: "choices"[]."delta" with text or a typed chunk list, reasoning
// ("reasoning_content"/"reasoning") and "tool_calls" fragments gathered per "index" (a fragment
// names the call once; a call without an id gets "call_synthesized_{index}_{unix seconds}"); a
// "[DONE]" payload ends the stream. Anthropic events: blocks opened, extended and closed by index;
// the prompt count of "message_start" is kept when "message_delta" brings the output count.
// Gemini: each candidate's parts; a named function call gives start, arguments and end at once,
// with the id "gemini-tc-{n}". An event with an "error" key ends the stream as a provider error;
// an event that is no JSON is reported and skipped.
//
// A stream that ends in a failure (a read error, an error event, the abort) sends no "turn_done":
// its error delta is its last word.
//
// Tool-call arguments that do not parse (a stream cut inside a call) never fail the turn: the
// call gets an empty object and `args_truncated` the parser's message.
//
// What a stream may make the program hold is bounded: a line or event longer than the event
// reader's limit, or an answer (text, reasoning and tool-call arguments together) longer than
// kMaxStreamAnswerBytes, ends the stream with a "parse_error" delta that says so, and the turn
// keeps what arrived before. The answer is held once: the record takes the gathered text over.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat_engine/dialect_table.h"
#include "chat_engine/tool_response.h"
#include "chat_sse/sse_reader.h"
#include "chat_stream/run_abort.h"
#include "chat_stream/stream_delta.h"
#include "providers/dialect.h"

namespace quillmere::chat_engine {

inline constexpr std::size_t kMaxStreamAnswerBytes = std::size_t{32} << 20;

// Logs "[SPEC_258] stream error: {code}: {message}" and sends the error delta.
void emit_stream_error(chat_stream::StreamSink& sink, std::string_view code, std::string_view message);

class StreamEvents {
 public:
  // `secrets` (the call's API key) are replaced by "[redacted]" in every error the stream reports:
  // a provider can echo the key in an error event.
  StreamEvents(providers::Dialect dialect, std::string provider_id, chat_stream::StreamSink& sink,
               std::vector<std::string> secrets = {});

  // One event payload; true when the stream is over ("[DONE]" or an error event).
  bool on_payload(std::string_view payload);
  // A read failure that ends the stream: "parse_error" "SSE read error: {message}".
  void on_read_error(std::string_view message);
  // The abort flag was seen between events: the "aborted" delta.
  void on_abort();

  // Closes the stream (open tool calls ended; "turn_done" unless already sent or the stream was
  // cut off by a read failure, an error event or the abort) and gives the record.
  ToolUseResponse finish(bool aborted);

  // Called with the first payload (the phase poller stops there).
  void set_first_payload_hook(std::function<void()> hook) { first_hook_ = std::move(hook); }
  bool got_first() const { return got_first_; }

 private:
  // The dialect table names the event reader of each dialect.
  friend const DialectEntry& dialect_entry(providers::Dialect dialect);

  struct ToolAccumulator {
    std::string id, name, arguments;
    bool ended = false;
  };
  struct AnthropicBlock {
    std::string type, id, name, input_json;
  };

  void openai_chunk(const nlohmann::json& event);
  void anthropic_event(const nlohmann::json& event);
  void gemini_event(const nlohmann::json& event);
  void send_usage(const ivra_chat::TokenUsage& usage);
  void add_text(std::string piece);
  void add_thinking(std::string piece);
  // Counts `bytes` more of the answer; false (and the stream ended) once the answer passes the
  // limit.
  bool hold(std::size_t bytes);

  const DialectEntry* dialect_;
  std::string provider_id_;
  chat_stream::StreamSink& sink_;
  std::vector<std::string> secrets_;
  std::function<void()> first_hook_;

  std::string content_, reasoning_, finish_reason_;
  std::optional<ivra_chat::TokenUsage> usage_;
  std::optional<std::uint64_t> anthropic_prompt_;  // input tokens of "message_start"
  std::map<std::int64_t, ToolAccumulator> calls_;
  std::map<std::uint64_t, AnthropicBlock> blocks_;
  std::uint64_t gemini_calls_ = 0;
  std::vector<ivra_chat::Citation> citations_;
  std::set<std::string> seen_urls_;
  bool got_first_ = false, saw_done_ = false, turn_done_sent_ = false;
  bool read_error_ = false, parse_error_ = false, provider_error_ = false;
  std::size_t held_ = 0;  // bytes of text, reasoning and tool-call arguments gathered
  bool too_large_ = false;
};

// What reading a whole stream gives: the record, or a read failure before the first payload that
// the attempt loop may answer with another attempt.
struct EarlyReadFailure {
  std::string message;
};
using StreamOutcome = std::variant<ToolUseResponse, EarlyReadFailure>;

// Reads payloads until the stream ends. `local`: a read time-out is "no data yet" while the flag
// is clear. `may_retry`: a read failure before the first payload is handed back instead of ending
// the stream.
StreamOutcome read_stream_events(chat_sse::SseReader& reader, StreamEvents& events,
                                 const chat_stream::RunAbort& abort, bool local, bool may_retry);

}  // namespace quillmere::chat_engine
