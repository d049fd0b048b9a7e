// The reading of streamed provider answers: each dialect's recorded event sequence gives the same
// deltas and the same record however the body is split into network pieces, and the edge cases
// of tool-call accumulation, usage, errors, read failures and aborts.
#include <gtest/gtest.h>

#include <variant>

#include "app/log_capture.h"
#include "chat_engine/stream_events.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;
using providers::Dialect;
using chat_sse::ByteSource;
using chat_sse::ReadError;
using chat_sse::ReadErrorKind;
using chat_sse::SseReader;

// Stands in for the real receiver of deltas: it stores each one as its text form, in the order of
// sending, and always answers with a default SendResult. Tests can therefore compare a whole run
// as a plain list of strings, order included.
class Recorder : public chat_stream::StreamSink {
 public:
  chat_stream::SendResult send(chat_stream::StreamDelta d) override {
    got.push_back(chat_stream::delta_text(d));
    return {};
  }
  std::vector<std::string> got;
};

// Steps of a body: bytes (an empty piece is left out: it would mean the end), or a read error.
using Step = std::variant<std::string, ReadError>;
// Builds a byte source that plays the list one step per call. The returned lambda outlives this
// function, so the queue, the position and the byte buffer sit behind shared pointers, and copies
// of the lambda go on from the same position instead of starting again.
ByteSource steps(std::vector<Step> list) {
  // The split test relies on this: split 0 gives an empty first piece, and handing that on would
  // end the body before its first byte.
  std::erase_if(list, [](const Step& s) { return std::holds_alternative<std::string>(s) && std::get<std::string>(s).empty(); });
  auto queue = std::make_shared<std::vector<Step>>(std::move(list));
  auto at = std::make_shared<std::size_t>(0);
  auto hold = std::make_shared<std::string>();
  return [queue, at, hold]() -> std::expected<std::span<const char>, ReadError> {
    // Once the steps are used up, every further call gives an empty span, so a reader that asks
    // again after the end still sees the end.
    if (*at >= queue->size()) return std::span<const char>();
    // The position moves on before the step is looked at, so a read error is delivered once and
    // the next call continues with the step after it. That is what lets a time-out be followed by
    // more bytes.
    Step s = (*queue)[(*at)++];
    if (auto* e = std::get_if<ReadError>(&s)) return std::unexpected(*e);
    *hold = std::get<std::string>(s);
    // The span points into the shared buffer, not into the local step, which is gone when the call
    // returns. The bytes stay valid only until the next bytes step overwrites the buffer.
    return std::span<const char>(hold->data(), hold->size());
  };
}

// What one run left behind: the deltas that were sent and the final result. Calling record()
// throws std::bad_variant_access when the result is an EarlyReadFailure, so a test that may get
// one checks the alternative first.
struct Outcome {
  std::vector<std::string> deltas;
  StreamOutcome outcome;
  const ToolUseResponse& record() const { return std::get<ToolUseResponse>(outcome); }
};

// Plays a body through a real SseReader and StreamEvents into a Recorder. The provider name
// matters beyond labelling: only "local" sets the flag passed to read_stream_events under which a
// read time-out counts as a pause. With may_retry false, a read failure is never expected back as
// an EarlyReadFailure.
Outcome run(Dialect dialect, std::vector<Step> body, std::string provider = "p", bool may_retry = false,
        const chat_stream::RunAbort* abort = nullptr, std::vector<std::string> secrets = {}) {
  // Used when the caller passes no abort: it is never set, so the run goes on to the end of the
  // body or to an error.
  chat_stream::RunAbort none;
  Recorder sink;
  StreamEvents events(dialect, provider, sink, std::move(secrets));
  SseReader reader(steps(std::move(body)));
  StreamOutcome out = read_stream_events(reader, events, abort ? *abort : none, provider == "local", may_retry);
  return {sink.got, std::move(out)};
}

// Frames each payload as one event: a data line closed by a blank line. A payload must not hold a
// real line break, since that would cut the event; the \n inside the raw string literals is a
// backslash and a letter, so it is fine.
std::string sse(const std::vector<std::string>& payloads) {
  std::string out;
  for (const auto& p : payloads) out += "data: " + p + "\n\n";
  return out;
}

// Ends each call with a semicolon, so no calls give an empty string and two calls give
// "first;second;". The expected strings in the table follow this form.
std::string calls_text(const ToolUseResponse& r) {
  std::string out;
  for (const auto& c : r.tool_calls) out += codec::write_compact(c) + ";";
  return out;
}

// One recorded body with what it must produce. An empty reasoning stands for none, and a usage
// with both counts zero means that the record must hold no usage at all.
struct Recorded {
  const char* name;
  Dialect dialect;
  std::string body;
  std::vector<std::string> deltas;
  // The content is not always the joined text deltas: "Hel" and "lo " are sent as they came, but
  // the record holds "Hello" without the trailing space; likewise "Sure" and ". " become "Sure.".
  std::string content, reasoning, finish, end_reason, calls;
  bool needs_tool_response;
  ivra_chat::TokenUsage usage;
};

// Each body is cut in two at every byte position, so cuts also fall inside field names, JSON
// escapes and the \r\n\r\n between events. The expected values do not depend on the cut, so a
// reader that loses or doubles bytes at a piece border fails here.
TEST(StreamEvents, RecordedSequencesGiveTheSameDeltasAndRecordAtEverySplit) {
  // Each usage is sent as a delta and the record keeps the latest counts: OpenAI completion 1,
  // then 9, ends as 9. Anthropic reports prompt 120 first and only completion 42 later, and both
  // must stand in the record. For Gemini, the functionCall without a name is skipped and uses up
  // no number, so "b" becomes gemini-tc-1, and its missing args become {}. The typed chunk list
  // has neither a finish reason nor [DONE], hence "stop" and "eof".
  const std::vector<Recorded> cases = {
      {"openai tool call in fragments, text, two usages",
       Dialect::kOpenAi,
       sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})",
            R"({"choices":[{"index":0,"delta":{"content":"lo ","reasoning_content":"hmm"}}]})",
            R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_9","function":{"name":"read_file","arguments":""}}]}}]})",
            R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":"}}]}}]})",
            R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a.txt\"}"}}]}}],"usage":{"prompt_tokens":5,"completion_tokens":1}})",
            R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":5,"completion_tokens":9}})",
            "[DONE]"}),
       {R"({"kind":"text","content":"Hel"})", R"({"kind":"text","content":"lo "})",
        R"({"kind":"thinking","content":"hmm"})", R"({"kind":"tool_call_start","id":"call_9","name":"read_file"})",
        R"({"kind":"tool_call_delta","id":"call_9","args_delta":"{\"path\":"})",
        R"({"kind":"tool_call_delta","id":"call_9","args_delta":"\"a.txt\"}"})",
        R"({"kind":"usage","prompt":5,"completion":1})", R"({"kind":"usage","prompt":5,"completion":9})",
        R"({"kind":"tool_call_end","id":"call_9"})", R"({"kind":"turn_done"})"},
       "Hello", "hmm", "tool_calls", "done", R"({"id":"call_9","name":"read_file","arguments":{"path":"a.txt"},"args_truncated":null};)", true,
       {5, 9, {}, {}}},
      {"openai typed chunk list: thinking before text",
       Dialect::kOpenAi,
       "data: {\"choices\":[{\"delta\":{\"content\":[{\"type\":\"thinking\",\"thinking\":[{\"type\":\"text\",\"text\":\"why\"}]},"
       "{\"type\":\"text\",\"text\":\"<think>x</think>ok\"}]},\"finish_reason\":null}]}\r\n\r\n",
       {R"({"kind":"thinking","content":"why"})", R"({"kind":"text","content":"<think>x</think>ok"})",
        R"({"kind":"turn_done"})"},
       "<think>x</think>ok", "why", "stop", "eof", "", false, {}},
      {"anthropic thinking, text and tool use; the prompt count survives message_delta",
       Dialect::kAnthropic,
       "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":120,\"output_tokens\":1}}}\n\n"
       "event: ping\ndata: {\"type\":\"ping\"}\n\n"
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"thinking\",\"thinking\":\"\"}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"plan\"}}\n\n"
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"text\",\"text\":\"Sure\"}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\",\"text\":\". \"}}\n\n"
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":2,\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"ls\",\"input\":{}}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"d\\\":\"}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"1}\"}}\n\n"
       "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":2}\n\n"
       "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":42}}\n\n"
       "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
       {R"({"kind":"usage","prompt":120,"completion":1})", R"({"kind":"thinking","content":"plan"})",
        R"({"kind":"text","content":"Sure"})", R"({"kind":"text","content":". "})",
        R"({"kind":"tool_call_start","id":"toolu_1","name":"ls"})", R"({"kind":"tool_call_delta","id":"toolu_1","args_delta":"{\"d\":"})",
        R"({"kind":"tool_call_delta","id":"toolu_1","args_delta":"1}"})", R"({"kind":"tool_call_end","id":"toolu_1"})",
        R"({"kind":"usage","prompt":120,"completion":42})", R"({"kind":"turn_done"})"},
       "Sure.", "plan", "tool_use", "done", R"({"id":"toolu_1","name":"ls","arguments":{"d":1},"args_truncated":null};)", true, {120, 42, {}, {}}},
      {"gemini thought, text and two named calls",
       Dialect::kGemini,
       sse({R"({"candidates":[{"content":{"parts":[{"text":"mull","thought":true},{"text":"Hi"}]}}]})",
            R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"a","args":{"x":1}}},{"functionCall":{"args":{}}},{"functionCall":{"name":"b"}}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4}})"}),
       {R"({"kind":"thinking","content":"mull"})", R"({"kind":"text","content":"Hi"})",
        R"({"kind":"tool_call_start","id":"gemini-tc-0","name":"a"})", R"({"kind":"tool_call_delta","id":"gemini-tc-0","args_delta":"{\"x\":1}"})",
        R"({"kind":"tool_call_end","id":"gemini-tc-0"})", R"({"kind":"tool_call_start","id":"gemini-tc-1","name":"b"})",
        R"({"kind":"tool_call_delta","id":"gemini-tc-1","args_delta":"{}"})", R"({"kind":"tool_call_end","id":"gemini-tc-1"})",
        R"({"kind":"usage","prompt":3,"completion":4})", R"({"kind":"turn_done"})"},
       "Hi", "mull", "STOP", "done",
       R"({"id":"gemini-tc-0","name":"a","arguments":{"x":1},"args_truncated":null};{"id":"gemini-tc-1","name":"b","arguments":{},"args_truncated":null};)", true,
       {3, 4, {}, {}}},
  };
  for (const Recorded& c : cases) {
    // The upper bound is inclusive: at 0 and at the full size one piece is empty and gets dropped,
    // so both ends test the body delivered whole.
    for (std::size_t split = 0; split <= c.body.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      Outcome r = run(c.dialect, {c.body.substr(0, split), c.body.substr(split)});
      // Must come before record(), which would throw on the other alternative.
      ASSERT_TRUE(std::holds_alternative<ToolUseResponse>(r.outcome));
      // An ASSERT leaves the whole test at the first wrong split; otherwise one mistake would be
      // reported again for nearly every position in the body.
      ASSERT_EQ(r.deltas, c.deltas);
      const ToolUseResponse& rec = r.record();
      EXPECT_EQ(rec.content, c.content);
      EXPECT_EQ(rec.reasoning_content.value_or(""), c.reasoning);
      EXPECT_EQ(rec.finish_reason, c.finish);
      EXPECT_EQ(rec.stream_end_reason, c.end_reason);
      EXPECT_EQ(calls_text(rec), c.calls);
      EXPECT_EQ(rec.needs_tool_response, c.needs_tool_response);
      // Only the two counts are compared; the other fields of the usage are not checked.
      if (c.usage.prompt_tokens || c.usage.completion_tokens) {
        ASSERT_TRUE(rec.usage);
        EXPECT_EQ(rec.usage->prompt_tokens, c.usage.prompt_tokens);
        EXPECT_EQ(rec.usage->completion_tokens, c.usage.completion_tokens);
      } else {
        EXPECT_FALSE(rec.usage);
      }
    }
  }
}

// Four incomplete tool calls: without an id, with the name arriving late, cut off inside the
// arguments, and with empty input. Each must still give a usable record, with the deltas and the
// record agreeing on the id.
TEST(StreamEvents, ToolCallsWithoutIdsNamesOrCompleteArguments) {
  // No id at all: one made-up id on every delta.
  Outcome a = run(Dialect::kOpenAi,
              {sse({R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"f","arguments":"{\"a\""}}]}}]})",
                    R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":":1}"}}]}}]})"})});
  ASSERT_EQ(a.record().tool_calls.size(), 1u);
  // The end of a made-up id is not fixed, so the test checks its prefix, takes the id from the
  // record and expects the very same one in the deltas.
  const std::string id = a.record().tool_calls[0].id;
  EXPECT_TRUE(id.starts_with("call_synthesized_0_")) << id;
  // The first event carries both a name and arguments and gives two deltas, the start before its
  // arguments. The second event's piece is therefore at index 2.
  EXPECT_EQ(a.deltas[0], R"({"kind":"tool_call_start","id":")" + id + R"(","name":"f"})");
  EXPECT_EQ(a.deltas[2], R"({"kind":"tool_call_delta","id":")" + id + R"(","args_delta":":1}"})");
  EXPECT_EQ(a.record().finish_reason, "stop");  // also when tools were called
  // Whether a tool response is needed follows from the calls, not from the finish reason, which is
  // "stop" here.
  EXPECT_TRUE(a.record().needs_tool_response);

  // A nameless fragment first: the id is made up again when the name arrives; only then a start.
  Outcome b = run(Dialect::kOpenAi, {sse({R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"x1"}]}}]})",
                                      R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"x2","function":{"name":"g"}}]}}]})"})});
  // The start being the very first delta shows that the nameless fragment sent nothing. It carries
  // x2, not the x1 seen earlier.
  EXPECT_EQ(b.deltas.front(), R"({"kind":"tool_call_start","id":"x2","name":"g"})");

  // Cut off inside the arguments, without [DONE] or a finish reason.
  Outcome c = run(Dialect::kOpenAi, {sse({R"({"choices":[{"delta":{"tool_calls":[{"id":"c","function":{"name":"h","arguments":"{\"p\":\"/tm"}}]}}]})"})});
  ASSERT_EQ(c.record().tool_calls.size(), 1u);
  // Arguments that do not parse are replaced by an empty object, and args_truncated is set so that
  // this call can be told from one really made without arguments.
  EXPECT_EQ(codec::write_compact(c.record().tool_calls[0].arguments), "{}");
  EXPECT_TRUE(c.record().tool_calls[0].args_truncated.has_value());
  EXPECT_EQ(c.record().stream_end_reason, "eof");

  // Anthropic tool use whose only input piece is empty: not JSON, so truncated.
  Outcome d = run(Dialect::kAnthropic,
              {sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n"}})",
                    R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":""}})",
                    R"({"type":"content_block_stop","index":0})", R"({"type":"message_stop"})"})});
  ASSERT_EQ(d.record().tool_calls.size(), 1u);
  EXPECT_TRUE(d.record().tool_calls[0].args_truncated.has_value());
  // Both message_stop and the end of the body could close the turn; the receiver must be told only
  // once.
  EXPECT_EQ(std::count(d.deltas.begin(), d.deltas.end(), R"({"kind":"turn_done"})"), 1);
  // No stop_reason arrived in this body, so "tool_use" is the fallback for Anthropic with a tool
  // call, whereas the OpenAI runs above fall back to "stop".
  EXPECT_EQ(d.record().finish_reason, "tool_use");
}

TEST(StreamEvents, FinishReasonsErrorsAndUnreadableEvents) {
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    // The word PARSE stands for a parse error delta, of which only the beginning is compared.
    std::vector<std::string> deltas;
    const char* end_reason;
    const char* finish;
  };
  // An unreadable event does not stop the stream: the text after it is still sent, yet the end
  // reason stays "parse_error" although [DONE] follows. A provider error does stop it: later text
  // is not sent and no turn_done follows. The mere presence of the error key is enough, so null
  // gives the general message "provider error".
  const std::vector<Case> cases = {
      {"finish reason null text and JSON null are ignored",
       {R"({"choices":[{"delta":{"content":"a"},"finish_reason":"null"}]})", R"({"choices":[{"delta":{},"finish_reason":null}]})"},
       {R"({"kind":"text","content":"a"})", R"({"kind":"turn_done"})"},
       "eof",
       "stop"},
      {"one unreadable event is reported and skipped",
       {"{not json", R"({"choices":[{"delta":{"content":"b"},"finish_reason":"stop"}]})", "[DONE]"},
       {"PARSE", R"({"kind":"text","content":"b"})", R"({"kind":"turn_done"})"},
       "parse_error",
       "stop"},
      {"an error event with a message ends the stream",
       {R"({"choices":[{"delta":{"content":"c"}}]})", R"({"error":{"message":"overloaded"}})", R"({"choices":[{"delta":{"content":"never"}}]})"},
       {R"({"kind":"text","content":"c"})", R"({"kind":"error","code":"provider_error","message":"overloaded"})"},
       "provider_error",
       "stop"},
      {"an error event holding null",
       {R"({"error":null})"},
       {R"({"kind":"error","code":"provider_error","message":"provider error"})"},
       "provider_error",
       "stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run(Dialect::kOpenAi, {sse(c.payloads)});
    // Sizes are compared first because the loop below indexes both lists; a missing or extra delta
    // ends the test here.
    ASSERT_EQ(r.deltas.size(), c.deltas.size());
    for (std::size_t i = 0; i < c.deltas.size(); ++i) {
      if (c.deltas[i] == "PARSE")
        EXPECT_TRUE(r.deltas[i].starts_with(R"({"kind":"error","code":"parse_error","message":"Failed to parse SSE payload: )"))
            << r.deltas[i];
      else
        EXPECT_EQ(r.deltas[i], c.deltas[i]);
    }
    EXPECT_EQ(r.record().stream_end_reason, c.end_reason);
    EXPECT_EQ(r.record().finish_reason, c.finish);
  }
}

// A provider that echoes the caller's key in an error event, an unreadable event or a read failure
// never puts the key on the channel.
TEST(StreamEvents, ErrorsNeverCarryTheKey) {
  const std::string key = "sk-live-0123456789abcdef";
  // Three ways for the key to come back: in a provider's message, in a payload that is not valid
  // JSON, whose text may be quoted in the parse error, and in the text of a read failure after a
  // good event.
  const std::vector<std::vector<Step>> bodies = {
      {sse({R"({"error":{"message":"Incorrect API key provided: sk-live-0123456789abcdef"}})"})},
      {"data: {\"x\": sk-live-0123456789abcdef}\n\n", ReadError{ReadErrorKind::Io, "connection reset"}},
      {"data: {\"choices\":[]}\n\n", ReadError{ReadErrorKind::Io, "reset while sending key=sk-live-0123456789abcdef"}},
  };
  for (const auto& body : bodies) {
    // The key is handed over as a secret of the run; that list is what StreamEvents has to go by
    // when it cleans its messages.
    Outcome r = run(Dialect::kOpenAi, body, "p", false, nullptr, {key});
    ASSERT_FALSE(r.deltas.empty());
    bool saw_error = false;
    for (const std::string& d : r.deltas) {
      EXPECT_EQ(d.find(key), std::string::npos) << d;
      if (d.find(R"("kind":"error")") != std::string::npos) saw_error = true;
    }
    // Without this the loop above would also pass if no error had been sent at all.
    EXPECT_TRUE(saw_error);
  }
  // Only the key itself is replaced; the words around it stay, so the user can still see what went
  // wrong.
  Outcome first = run(Dialect::kOpenAi, bodies[0], "p", false, nullptr, {key});
  EXPECT_EQ(first.deltas.back(),
            R"({"kind":"error","code":"provider_error","message":"Incorrect API key provided: [redacted]"})");
}

// A provider's text goes into the log escaped, so it can never end a line and forge the next
// record; the page still gets it unchanged.
TEST(StreamEvents, ProviderTextCannotForgeLogLines) {
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    std::string logged;  // the escaped piece a log line carries
  };
  // The JSON escapes become real control characters when the payload is parsed, and the log must
  // turn them back into visible text: a line break into \n and the escape character into \x1b. The
  // second case also sends arguments as an object where text is expected.
  const std::vector<Case> cases = {
      {"an error event's message", {R"({"error":{"message":"overloaded\n[SPEC_258] forged"}})"}, R"(overloaded\n[SPEC_258] forged)"},
      {"a tool call's id and name, with arguments that do not parse",
       {R"({"choices":[{"delta":{"tool_calls":[{"id":"c\r\n1","function":{"name":"ls\u001b[2K","arguments":"{\"a"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":{"not":"text"}}}]}}]})"},
       R"(id=c\r\n1 name=ls\x1b[2K)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the run and anew for each case, so a line logged by one case cannot satisfy
    // the check of the next.
    quillmere::testing::LogCapture log;
    Outcome r = run(Dialect::kOpenAi, {sse(c.payloads)});
    ASSERT_FALSE(r.deltas.empty());
    bool carried = false;
    for (const auto& rec : log.records()) {
      // Looks for the raw characters: carriage return, line feed, escape and bell. Their escaped
      // forms, such as a backslash followed by n, are allowed.
      EXPECT_EQ(rec.text.find_first_of("\r\n\x1b\x07"), std::string::npos) << rec.text;
      if (rec.text.find(c.logged) != std::string::npos) carried = true;
    }
    // Shows that the text was really logged in its escaped form; a log that left it out would pass
    // the check for control characters too.
    EXPECT_TRUE(carried) << "no log line carries " << c.logged;
  }
  // The page gets the provider's text as it was.
  Outcome err = run(Dialect::kOpenAi, {sse({cases[0].payloads[0]})});
  // The \n here is the JSON escape in the delta's text form, so the message itself still holds the
  // real line break.
  EXPECT_EQ(err.deltas.back(), R"({"kind":"error","code":"provider_error","message":"overloaded\n[SPEC_258] forged"})");
}

// The same two read errors lead to different ends, depending on the provider, on whether a payload
// was already read and on whether attempts are left.
TEST(StreamEvents, ReadFailuresAndAborts) {
  const ReadError timeout{ReadErrorKind::TimedOut, "timed out"};
  const ReadError reset{ReadErrorKind::Io, "connection reset"};
  const std::string chunk = R"({"choices":[{"delta":{"content":"x"}}]})";

  // The local server pauses inside an event: the partial line is kept and nothing is lost.
  Outcome paused = run(Dialect::kOpenAi, {timeout, "data: {\"choices\":[{\"delta\":{\"con", timeout, timeout,
                                      "tent\":\"x\"}}]}\n\n", "data: [DONE]\n\n"},
                   "local");
  // The time-outs come before the first byte and twice in a row in the middle of the word
  // "content". The halves "con" and "tent" must be joined again, or the event would not parse.
  EXPECT_EQ(paused.record().content, "x");
  EXPECT_EQ(paused.record().stream_end_reason, "done");

  // Before the first payload, with attempts left: handed back to the attempt loop, nothing sent.
  Outcome early = run(Dialect::kOpenAi, {reset}, "openai", /*may_retry=*/true);
  // Checked first because record() would throw here. The failure's message is the plain error
  // text, without the "SSE read error: " prefix that the delta below carries.
  ASSERT_TRUE(std::holds_alternative<EarlyReadFailure>(early.outcome));
  EXPECT_EQ(std::get<EarlyReadFailure>(early.outcome).message, "connection reset");
  // A new attempt can start afresh only if the receiver has seen nothing of this one.
  EXPECT_TRUE(early.deltas.empty());

  // After the first payload: the record so far, a read error.
  Outcome late = run(Dialect::kOpenAi, {sse({chunk}), reset}, "openai", /*may_retry=*/true);
  // Retrying is still allowed here, but text has already been sent and another attempt would
  // repeat it, so the failure is reported instead. The delta's code is "parse_error" while the
  // record says "read_error", and no turn_done follows.
  EXPECT_EQ(late.deltas, (std::vector<std::string>{R"({"kind":"text","content":"x"})",
                                                   R"({"kind":"error","code":"parse_error","message":"SSE read error: connection reset"})"}));
  EXPECT_EQ(late.record().stream_end_reason, "read_error");

  // A remote provider's read time-out is a failure, not a pause.
  Outcome remote = run(Dialect::kOpenAi, {sse({chunk}), timeout}, "openai");
  // The same time-out value as in the paused run; only the provider name differs, and with it the
  // flag that run passes on.
  EXPECT_EQ(remote.record().stream_end_reason, "read_error");

  // Abort seen at the next item: one aborted delta and no turn_done, the record so far.
  chat_stream::RunAbort abort;
  // Set before the run starts, so the chunk after the time-out is in the body but its text must
  // not be sent.
  abort.set();
  Outcome aborted = run(Dialect::kOpenAi, {timeout, sse({chunk})}, "local", false, &abort);
  EXPECT_EQ(aborted.deltas, (std::vector<std::string>{R"({"kind":"error","code":"aborted","message":"User aborted"})"}));
  // An abort still yields a ToolUseResponse rather than an EarlyReadFailure, so record() can be
  // used here.
  EXPECT_EQ(aborted.record().stream_end_reason, "aborted");
}

}  // namespace
}  // namespace quillmere::chat_engine
