// The streamed provider call against each dialect's loopback stand-in over a real socket: the
// streamed request, deltas in order while the answer arrives in timed pieces, the attempts with
// back-off and Retry-After, the plain-JSON fallback, and cancelling during the connect, a read,
// a back-off wait and a stalled local server (the server sees its connection closed at once).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/log_capture.h"
#include "chat_engine/stream_call.h"
#include "chat_engine/stream_events.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "support/fake_providers.h"
#include "support/loopback_http.h"
#include "waiting_sink.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;
using providers::Dialect;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using namespace std::chrono_literals;

// Runs the streamed provider call against fake servers on loopback sockets and checks three things
// together: the requests the server saw, the deltas the sink received, and the returned record. A
// handler decides each answer and can delay pieces, break the connection or stall. Most tests make
// the call directly; the cancelling ones run it on a second thread and set the shared abort flag
// once the server or the sink shows that the wanted point is reached. The last test builds
// requests without sending them.
const std::string kKey = "sk-stream-SECRET-7";

// The schema is parsed as JSON and then converted to the codec's own value type, the form that
// tool definitions hold.
std::vector<ivra_chat::ToolDefinition> read_tool() {
  return {{"read_file", "Reads a file", codec::from_json(Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})"))}};
}

// A complete request with a system prompt, one user message and one tool. Tests change only the
// fields they are about, so a new default here reaches nearly all of them.
StreamCallInput input(std::string provider, Dialect dialect, std::string base, std::string model = "model-x") {
  StreamCallInput in;
  in.provider_id = std::move(provider);
  in.dialect = dialect;
  in.base_url = std::move(base);
  in.model = std::move(model);
  in.api_key = kKey;
  in.system_prompt = "Be brief.";
  in.messages = Json::array({{{"role", "user"}, {"content", "list it"}}});
  in.tools = read_tool();
  return in;
}

StreamCallSettings quick() {
  StreamCallSettings s;
  // Delays of 10 to 40 ms let a test use up all four attempts in a fraction of a second. The
  // expected numbers of waits and the 48 ms bound further down depend on these values.
  s.policy = {.base_delay_ms = 10, .max_delay_ms = 40, .max_attempts = 4};
  // Short enough that a stalled local server passes several read time-outs within the 350 ms that
  // the cancelling test watches it.
  s.local_read_timeout = 100ms;
  return s;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  // The line break keeps neighbouring deltas apart. Tests search this text for fragments and
  // compare positions to check the order.
  for (const auto& s : v) out += s + "\n";
  return out;
}

// The reasons of the turn's waits, in the order sent.
std::vector<std::string> wait_reasons(const std::vector<std::string>& got) {
  std::vector<std::string> reasons;
  for (const auto& g : got) {
    const Json d = Json::parse(g);
    if (d["kind"] == "retry_wait") reasons.push_back(d["reason"].get<std::string>());
  }
  return reasons;
}

// The turn's waits before another attempt, in the order sent: {attempt, delay_ms} of each
// "retry_wait" delta. Fails the test when one comes after anything else the turn sent, or when
// one does not name the turn's number of attempts.
std::vector<std::pair<std::uint32_t, std::uint64_t>> retry_waits(const std::vector<std::string>& got,
                                                                 std::uint32_t max_attempts = 4) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> waits;
  bool other_seen = false;
  for (const auto& g : got) {
    const Json d = Json::parse(g);
    if (d["kind"] != "retry_wait") {
      other_seen = true;
      continue;
    }
    // A wait after other deltas would mean the request was sent again once part of the answer had
    // been shown, and the user would see that part twice.
    EXPECT_FALSE(other_seen) << "a wait after the answer began:\n" << joined(got);
    // The five members are kind, attempt, max_attempts, delay_ms and reason; a new one has to be
    // added here on purpose.
    EXPECT_EQ(d.size(), 5u) << g;
    EXPECT_EQ(d["max_attempts"], max_attempts) << g;
    waits.emplace_back(d["attempt"].get<std::uint32_t>(), d["delay_ms"].get<std::uint64_t>());
  }
  return waits;
}

TEST(StreamCall, EachDialectStreamsTextAndAToolCallOverTheSocket) {
  struct Case {
    const char* provider;
    FakeDialect fake;
    Dialect dialect;
    std::string call_id;
    std::string finish;
  };
  // "local" speaks the same dialect as "openai" and gets the same script. It has its own row
  // because the provider name changes the request, as the stream_options check shows.
  for (const Case& c : {Case{"openai", FakeDialect::kOpenAi, Dialect::kOpenAi, "call_s1", "tool_calls"},
                        Case{"local", FakeDialect::kOpenAi, Dialect::kOpenAi, "call_s1", "tool_calls"},
                        Case{"anthropic", FakeDialect::kAnthropic, Dialect::kAnthropic, "toolu_1", "tool_use"},
                        Case{"google", FakeDialect::kGemini, Dialect::kGemini, "gemini-tc-0", "STOP"}}) {
    SCOPED_TRACE(c.provider);
    // Two text pieces, then one tool call with its arguments, with 15 ms between pieces, so the
    // reader meets an answer that is still arriving.
    const FakeProvider::StreamScript script{{"Looking", " now."}, "read_file", R"({"path":"a.txt"})", 15ms};
    FakeProvider fake(c.fake, kKey, [&](const Json&, const RecordedRequest&) {
      return c.fake == FakeDialect::kOpenAi      ? FakeProvider::openai_stream(script)
             : c.fake == FakeDialect::kAnthropic ? FakeProvider::anthropic_stream(script)
                                                 : FakeProvider::gemini_stream(script);
    });
    auto sink = std::make_shared<WaitingSink>();
    StreamCallSettings settings = quick();
    // Gives the local server's progress poller no data, so it has nothing to report among the
    // deltas checked below.
    settings.slots_fetch = [](const std::string&) { return std::optional<std::string>(); };
    // The added slash and the "models/" prefix show that the address is put together correctly
    // from such input; the fake server refuses what it does not recognise, and last_refusal tells
    // why.
    StreamCallInput in = input(c.provider, c.dialect, fake.base_url() + "/", c.provider == std::string("google") ? "models/gem" : "model-x");
    chat_stream::RunAbort abort;
    auto result = call_chat_completion_with_tools_stream(in, sink, abort, settings);
    ASSERT_TRUE(result) << result.error() << " / " << fake.last_refusal();

    // The request: asked as a stream, tools offered, usage asked of the local server only.
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("accept"), "text/event-stream");
    const Json body = fake.bodies()[0];
    if (c.dialect == Dialect::kGemini) {
      // Gemini is asked for a stream through the address, so its body must have no "stream"
      // member, while the other dialects carry it in the body.
      EXPECT_NE(seen[0].target.find(":streamGenerateContent?alt=sse&key="), std::string::npos) << seen[0].target;
      EXPECT_EQ(body["tools"][0]["function_declarations"][0]["name"], "read_file");
      EXPECT_FALSE(body.contains("stream"));
    } else {
      EXPECT_EQ(body["stream"], true);
      // Anthropic puts the tool's name at the top level and OpenAI under "function". The nested
      // lookups read either form, and give an empty string if neither is there.
      EXPECT_EQ(body["tools"][0].value("name", body["tools"][0].value("function", Json::object()).value("name", "")), "read_file");
    }
    EXPECT_EQ(body.contains("stream_options"), c.provider == std::string("local"));

    // The deltas, in order.
    std::vector<std::string> got = sink->got();
    std::vector<std::string> kinds;
    for (const auto& g : got) kinds.push_back(Json::parse(g)["kind"]);
    const std::string all = joined(got);
    EXPECT_LT(all.find(R"({"kind":"text","content":"Looking"})"), all.find(R"({"kind":"text","content":" now."})")) << all;
    EXPECT_LT(all.find(R"({"kind":"tool_call_start","id":")" + c.call_id + R"(","name":"read_file"})"),
              all.find(R"({"kind":"tool_call_end","id":")" + c.call_id + "\"}"))
        << all;
    // Exactly one turn_done, and nothing after it, since a receiver takes it as the end of the
    // turn.
    EXPECT_EQ(kinds.back(), "turn_done") << all;
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "turn_done"), 1) << all;
    EXPECT_NE(all.find(R"({"kind":"usage","prompt":11,"completion":7})"), std::string::npos) << all;

    // The record.
    EXPECT_EQ(result->content, "Looking now.");
    EXPECT_EQ(result->finish_reason, c.finish);
    EXPECT_TRUE(result->needs_tool_response);
    ASSERT_EQ(result->tool_calls.size(), 1u);
    EXPECT_EQ(result->tool_calls[0].id, c.call_id);
    // The arguments are compared after parsing, as one value, however the provider cut them into
    // pieces.
    EXPECT_EQ(codec::write_compact(result->tool_calls[0].arguments), R"({"path":"a.txt"})");
    ASSERT_TRUE(result->usage);
    EXPECT_EQ(result->usage->prompt_tokens, 11u);
    EXPECT_EQ(result->usage->completion_tokens, 7u);
    EXPECT_EQ(result->stream_end_reason, "done");
  }
}

// A sink that keeps what the flood tests look at, not every delta.
class TallySink : public chat_stream::StreamSink {
 public:
  // The lock covers calls from other threads. The tests read the fields without it, so they do so
  // only after the call has returned.
  chat_stream::SendResult send(chat_stream::StreamDelta d) override {
    std::lock_guard lock(m_);
    if (auto* t = std::get_if<chat_stream::TextDelta>(&d)) text_bytes += t->content.size();
    if (auto* e = std::get_if<chat_stream::ErrorDelta>(&d)) errors.push_back(e->code + ": " + e->message);
    last_kind = std::string(chat_stream::delta_kind(d));
    return {};
  }
  std::mutex m_;
  std::size_t text_bytes = 0;
  std::vector<std::string> errors;
  std::string last_kind;
};

// A provider that would make the program hold without limit: a line longer than the event
// reader's limit, or more answer than an answer may hold. The call ends with a "parse_error"
// delta that says which, asks no second time, keeps what arrived before (the text once, as the
// deltas gave it), and the next call is served as usual.
TEST(StreamCall, AStreamThatWouldFillTheMemoryIsStopped) {
  // The two halves of one ordinary text chunk. Filling between them gives either a single endless
  // line or many complete events.
  const std::string open = R"(data: {"choices":[{"delta":{"content":")";
  const std::string close = "\"}}]}\n\n";
  Reply long_line = Reply::sse({});
  long_line.pieces.push_back({0ms, open});
  // 80 pieces of 64 KiB make 5 MiB without a line break, past the 4 MiB limit for a line. They are
  // sent piecewise, so the reader has to notice the size while it is still collecting.
  for (int i = 0; i < 80; ++i) long_line.pieces.push_back({0ms, std::string(64 << 10, 'z')});
  long_line.pieces.push_back({0ms, close});
  Reply many_deltas = Reply::sse({});
  // Eight deltas more than the limit holds. At the 32 MiB named in the error text this is 8192 + 8
  // = 8200 deltas, and since 4096 divides the limit evenly, the kept text can equal it exactly.
  const std::size_t pieces = kMaxStreamAnswerBytes / 4096 + 8;
  for (std::size_t i = 0; i < pieces; ++i) many_deltas.pieces.push_back({0ms, open + std::string(4096, 'y') + close});
  struct Case {
    const char* name;
    const Reply* reply;
    std::string error;
    std::size_t kept;
  };
  // The overlong line gives no text because its event was never completed. The overlong answer
  // keeps all that arrived up to the limit.
  const Case cases[] = {
      {"a line longer than the limit", &long_line,
       "parse_error: SSE read error: a line of the event stream is longer than 4 MiB", 0},
      {"an answer longer than the limit", &many_deltas,
       "parse_error: SSE read error: the answer is longer than 32 MiB; the stream was stopped", kMaxStreamAnswerBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Atomic because the test thread changes it while the fake server's handler reads it.
    std::atomic<bool> flood = true;
    FakeProvider fake(FakeDialect::kOpenAi, kKey, [&](const Json&, const RecordedRequest&) {
      return flood ? *c.reply : FakeProvider::openai_stream({{"fine"}});
    });
    auto sink = std::make_shared<TallySink>();
    chat_stream::RunAbort abort;
    auto result = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, fake.base_url() + "/"), sink,
                                                         abort, quick());
    // A stopped stream is still a result, not an error: the reason is in stream_end_reason and in
    // the error delta.
    ASSERT_TRUE(result) << result.error();
    // One request only. The same flood would come again, so this failure is not retried, even in
    // the first case, where no event had arrived.
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(sink->errors, std::vector<std::string>{c.error});
    EXPECT_EQ(sink->last_kind, "error");
    EXPECT_EQ(result->stream_end_reason, "read_error");
    EXPECT_EQ(result->content.size(), c.kept);
    EXPECT_EQ(sink->text_bytes, c.kept);
    // The kept text must be purely the filler, so no piece of the surrounding JSON has slipped
    // into it.
    EXPECT_EQ(result->content.find_first_not_of('y'), std::string::npos);

    // The same server and the same abort flag serve the next call, which shows that the stopped
    // stream left nothing behind that disturbs it.
    flood = false;
    auto next = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, fake.base_url() + "/"),
                                                       std::make_shared<TallySink>(), abort, quick());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->content, "fine");
  }
}

TEST(StreamCall, AttemptsBackOffAndGiveUp) {
  struct Case {
    const char* name;
    std::vector<int> statuses;        // answers in turn; 200 streams a text
    const char* retry_after;          // header on the error answers, "" for none
    std::size_t requests;
    bool ok;
    const char* error_prefix;
    std::size_t waits;                // "retry_wait" deltas, attempts 1, 2, ... before anything else
    std::vector<std::string> reasons; // why each wait waits
  };
  const std::string limited = "rate_limited", failing = "server_error";
  // Statuses are answered in order, one per request. The last row has a 200 after four failures
  // that must not be reached: with four attempts the call gives up after the fourth 503, having
  // waited three times.
  const std::vector<Case> cases = {
      {"a stream at once", {200}, "", 1, true, "", 0, {}},
      {"two 503s then a stream", {503, 503, 200}, "", 3, true, "", 2, {failing, failing}},
      {"408, 425 and 500 are retried", {408, 425, 500, 200}, "", 4, true, "", 3, {failing, failing, failing}},
      {"429 with Retry-After seconds", {429, 200}, "7 ", 2, true, "", 1, {limited}},
      {"503 with Retry-After 0 waits no time", {503, 200}, "0", 2, true, "", 1, {failing}},
      {"429 with an HTTP date counts as no Retry-After", {429, 200}, "Wed, 21 Oct 2015 07:28:00 GMT", 2, true, "", 1,
       {limited}},
      {"429 with junk", {429, 200}, "soon", 2, true, "", 1, {limited}},
      {"a 429, then a 500", {429, 500, 200}, "", 3, true, "", 2, {limited, failing}},
      {"401 ends at once", {401}, "", 1, false, "Provider HTTP 401: ", 0, {}},
      {"attempts used up", {503, 503, 503, 503, 200}, "", 4, false, "Provider HTTP 503: ", 3, {failing, failing, failing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = std::make_shared<std::atomic<std::size_t>>(0);
    FakeProvider fake(FakeDialect::kOpenAi, kKey, [&, at](const Json&, const RecordedRequest&) {
      // The index stops at the last status, so an unexpected extra request gets an answer and
      // shows up in the request count instead of reading past the end.
      const int status = c.statuses[std::min(at->fetch_add(1), c.statuses.size() - 1)];
      if (status == 200) return FakeProvider::openai_stream({{"ok"}, "", "{}", 0ms});
      // The error body repeats the API key on purpose, so that the check on the final error text
      // can prove it was removed.
      Reply r = Reply::json(status, R"({"error":{"message":"echo )" + kKey + R"("}})");
      if (*c.retry_after) r.with_header("Retry-After", c.retry_after);
      return r;
    });
    auto sink = std::make_shared<WaitingSink>();
    chat_stream::RunAbort abort;
    auto result = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, fake.base_url()), sink, abort, quick());
    EXPECT_EQ(fake.requests().size(), c.requests);
    EXPECT_EQ(result.has_value(), c.ok);
    const auto got = sink->got();
    const auto waits = retry_waits(got);
    // An assertion rather than an expectation, so a wrong count ends the test here with the deltas
    // printed.
    ASSERT_EQ(waits.size(), c.waits) << joined(got);
    EXPECT_EQ(wait_reasons(got), c.reasons) << joined(got);
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_EQ(waits[i].first, i + 1);
      // The policy's delay of that attempt (10 ms doubling up to 40 ms, give or take a fifth), or
      // none at all when the provider asked for none.
      if (std::string_view(c.retry_after) == "0") EXPECT_EQ(waits[i].second, 0u);
      else EXPECT_LE(waits[i].second, 48u);
    }
    if (c.ok) {
      EXPECT_EQ(result->content, "ok");
      for (const auto& g : got) EXPECT_EQ(g.find("provider_error"), std::string::npos) << g;
    } else {
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
      EXPECT_EQ(result.error().find(kKey), std::string::npos) << "the key leaked: " << result.error();
      // A failed call sends its waits and then one error, nothing else. The error delta must carry
      // the same text as the returned error.
      ASSERT_EQ(got.size(), c.waits + 1) << joined(got);
      EXPECT_EQ(Json::parse(got.back()), (Json{{"kind", "error"}, {"code", "provider_error"}, {"message", result.error()}}));
    }
  }
}

// The provider's error text is logged escaped in the retry lines and in the final error line: a
// line break in its body cannot end the line and forge the next record.
TEST(StreamCall, AProviderErrorBodyCannotForgeLogLines) {
  FakeProvider fake(FakeDialect::kOpenAi, kKey, [](const Json&, const RecordedRequest&) {
    // The body has a real line break followed by text that looks like a log record of its own.
    return Reply::json(503, "busy\n[581L1] retry exhausted (class=forged)");
  });
  quillmere::testing::LogCapture log;
  auto sink = std::make_shared<WaitingSink>();
  chat_stream::RunAbort abort;
  StreamCallSettings settings = quick();
  // Two attempts give one back-off line and one final error line, the two records counted below.
  settings.policy.max_attempts = 2;
  auto result = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, fake.base_url()), sink, abort, settings);
  ASSERT_FALSE(result);
  std::size_t escaped = 0;
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
    // Looks for a backslash followed by "n", the escaped form, and not for a line break.
    if (r.text.find("busy\\n[581L1] retry exhausted (class=forged)") != std::string::npos) ++escaped;
  }
  EXPECT_EQ(escaped, 2u) << "the back-off line and the stream error line";
  EXPECT_NE(result.error().find("busy\n[581L1]"), std::string::npos) << "the error itself is kept as it came";
}

TEST(StreamCall, TransportFailuresAndBrokenStreams) {
  // Nothing listens: four attempts, one provider_error.
  {
    auto sink = std::make_shared<WaitingSink>();
    chat_stream::RunAbort abort;
    // The port is one on which nothing listens, so each connection is refused at once and the test
    // does not wait for a time-out.
    const std::string base = "http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()) + "/v1";
    auto result = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, base), sink, abort, quick());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Provider transport error: ")) << result.error();
    const auto got = sink->got();
    EXPECT_EQ(retry_waits(got).size(), 3u) << "a wait between each two attempts";
    EXPECT_EQ(wait_reasons(got), (std::vector<std::string>(3, "unreachable"))) << joined(got);
    // Three waits and the closing error.
    ASSERT_EQ(got.size(), 4u) << joined(got);
    EXPECT_TRUE(got.back().starts_with(R"({"kind":"error","code":"provider_error")")) << got.back();
  }
  // Broken before the first event: asked again. Broken after it: the record so far.
  for (bool after_first : {false, true}) {
    SCOPED_TRACE(after_first ? "after the first event" : "before the first event");
    auto at = std::make_shared<std::atomic<int>>(0);
    FakeProvider fake(FakeDialect::kOpenAi, kKey, [&, at](const Json&, const RecordedRequest&) {
      Reply r = FakeProvider::openai_stream({{"one", "two"}, "", "{}", 0ms});
      // Only the first request is broken. A second one gets the whole stream, so the first round
      // can succeed by asking again.
      if (at->fetch_add(1) == 0) {
        if (!after_first) r.pieces.clear();
        else r.pieces.resize(2);
        r.fault = Reply::Fault::kCloseMidBody;
      }
      return r;
    });
    auto sink = std::make_shared<WaitingSink>();
    chat_stream::RunAbort abort;
    auto result = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, fake.base_url()), sink, abort, quick());
    ASSERT_TRUE(result);
    if (after_first) {
      // Text has already reached the sink, and another attempt would send it a second time. The
      // call therefore keeps the partial record and reports a read error.
      EXPECT_EQ(fake.requests().size(), 1u);
      EXPECT_EQ(result->stream_end_reason, "read_error");
      EXPECT_EQ(result->content, "one");
      ASSERT_FALSE(sink->got().empty());
      EXPECT_TRUE(sink->got().back().starts_with(R"({"kind":"error","code":"parse_error","message":"SSE read error: )"))
          << joined(sink->got());
    } else {
      EXPECT_EQ(fake.requests().size(), 2u);
      // The text comes from the second attempt alone. The broken one left only a wait with the
      // reason "interrupted".
      EXPECT_EQ(result->content, "onetwo");
      EXPECT_EQ(result->stream_end_reason, "done");
      const auto waits = retry_waits(sink->got());
      ASSERT_EQ(waits.size(), 1u) << joined(sink->got());
      EXPECT_EQ(waits[0].first, 1u);
      EXPECT_EQ(wait_reasons(sink->got()), std::vector<std::string>{"interrupted"});
    }
  }
}

TEST(StreamCall, ReasoningKeysRefusedOnceAreDroppedAndTheRequestSentAgainAtOnce) {
  auto at = std::make_shared<std::atomic<int>>(0);
  FakeProvider fake(FakeDialect::kOpenAi, kKey, [at](const Json& body, const RecordedRequest&) {
    at->fetch_add(1);
    // A 400 normally ends the call. Here it names a field that the request added for reasoning,
    // which is the one case where it is sent again without it.
    if (body.contains("reasoning_effort")) return Reply::json(400, R"({"error":{"message":"unknown field reasoning_effort"}})");
    return FakeProvider::openai_stream({{"fine"}, "", "{}", 0ms});
  });
  // The refusal is remembered per provider and model for the life of the process. A model name
  // used by no other test keeps this one independent of the order in which tests run.
  StreamCallInput in = input("openai", Dialect::kOpenAi, fake.base_url(), "o3-stream-refusal-test");
  in.reasoning_effort = "High";
  auto sink = std::make_shared<WaitingSink>();
  chat_stream::RunAbort abort;
  auto first = call_chat_completion_with_tools_stream(in, sink, abort, quick());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->content, "fine");
  // The two bodies differ in the reasoning key: present in the first, gone in the second.
  ASSERT_EQ(fake.bodies().size(), 2u);
  EXPECT_TRUE(fake.bodies()[0].contains("reasoning_effort"));
  EXPECT_FALSE(fake.bodies()[1].contains("reasoning_effort"));
  // The pair is remembered: a second refusal is an ordinary 400.
  auto second = call_chat_completion_with_tools_stream(in, sink, abort, quick());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("Provider HTTP 400: ")) << second.error();
}

TEST(StreamCall, AWholeJsonAnswerToAStreamRequest) {
  FakeProvider fake(FakeDialect::kOpenAi, kKey, [](const Json&, const RecordedRequest&) {
    // The server ignores the wish for a stream and answers with one JSON object. The call has to
    // notice this and produce deltas from the finished message.
    return FakeProvider::openai_answer(
        {{"role", "assistant"}, {"content", "Done."}, {"reasoning_content", "quick"},
         {"tool_calls", Json::array({{{"id", "c1"}, {"type", "function"}, {"function", {{"name", "ls"}, {"arguments", "{}"}}}}})}},
        "tool_calls");
  });
  auto sink = std::make_shared<WaitingSink>();
  chat_stream::RunAbort abort;
  auto result = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, fake.base_url()), sink, abort, quick());
  ASSERT_TRUE(result) << result.error();
  // The reasoning comes before the text, and turn_done closes the turn. The tool call and the
  // usage appear only in the returned record, not as deltas.
  EXPECT_EQ(sink->got(), (std::vector<std::string>{R"({"kind":"thinking","content":"quick"})", R"({"kind":"text","content":"Done."})",
                                                   R"({"kind":"turn_done"})"}));
  EXPECT_EQ(result->stream_end_reason, "done");
  ASSERT_EQ(result->tool_calls.size(), 1u);
  ASSERT_TRUE(result->usage);
  EXPECT_EQ(result->usage->prompt_tokens, 11u);

  FakeProvider broken(FakeDialect::kOpenAi, kKey, [](const Json&, const RecordedRequest&) { return Reply::json(200, "{half"); });
  auto sink2 = std::make_shared<WaitingSink>();
  auto bad = call_chat_completion_with_tools_stream(input("openai", Dialect::kOpenAi, broken.base_url()), sink2, abort, quick());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse provider response: ")) << bad.error();
  // An unreadable answer is reported through the returned error alone; unlike an HTTP failure it
  // sends no error delta.
  EXPECT_TRUE(sink2->got().empty());
}

// A provider's JSON nested far deeper than any answer needs, bare or under an extra key of an
// ordinary chunk, streamed or as a whole answer: it is refused when read, so no walk over it can
// exhaust the stack; the stream goes on past the refused event, and a whole answer fails the call.
TEST(StreamCall, DeeplyNestedJsonIsRefusedAndTheTurnEndsInAnError) {
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  struct Case {
    const char* provider;
    FakeDialect fake;
    Dialect dialect;
    std::string ordinary_chunk;   // gives the text "Lost" when read
    std::string ordinary_answer;  // a whole answer with the text "Lost"
  };
  // Each ordinary text stops after an open "x" key, where the deep value and a closing brace are
  // added. Without the nesting it would be a valid answer saying "Lost", so that word shows
  // whether any of it was used.
  const std::vector<Case> cases = {
      {"openai", FakeDialect::kOpenAi, Dialect::kOpenAi, R"({"choices":[{"index":0,"delta":{"content":"Lost"}}],"x":)",
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Lost"},"finish_reason":"stop"}],"x":)"},
      {"anthropic", FakeDialect::kAnthropic, Dialect::kAnthropic,
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Lost"},"x":)",
       R"({"type":"message","role":"assistant","content":[{"type":"text","text":"Lost"}],"stop_reason":"end_turn","x":)"},
      {"google", FakeDialect::kGemini, Dialect::kGemini,
       R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Lost"}]}}],"x":)",
       R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Lost"}]},"finishReason":"STOP"}],"x":)"},
  };
  for (const Case& c : cases) {
    const std::string model = c.dialect == Dialect::kGemini ? "models/gem" : "model-x";
    struct Shape {
      const char* name;
      std::string payload;
      std::string column;  // where the reader stopped
    };
    // 128 levels are read and the next is refused. Bare, that is bracket 129 in column 129. Under
    // the extra key the outer brace already takes one level, so bracket 128 is the one refused, at
    // the length of the text before it plus 128.
    for (const Shape& shape : {Shape{"bare", deep, "129"}, Shape{"under an extra key", c.ordinary_chunk + deep + "}",
                                                                  std::to_string(c.ordinary_chunk.size() + 128)}}) {
      SCOPED_TRACE(std::string(c.provider) + ", streamed, " + shape.name);
      FakeProvider fake(c.fake, kKey, [&](const Json&, const RecordedRequest&) {
        const FakeProvider::StreamScript script{{"Hello"}, "", "{}", 0ms};
        Reply r = c.fake == FakeDialect::kOpenAi      ? FakeProvider::openai_stream(script)
                  : c.fake == FakeDialect::kAnthropic ? FakeProvider::anthropic_stream(script)
                                                      : FakeProvider::gemini_stream(script);
        // Put in after the first piece, so "Hello" arrives behind it and can only be received if
        // the reader goes on after the refused event.
        r.pieces.insert(r.pieces.begin() + 1, {0ms, "data: " + shape.payload + "\n\n"});
        return r;
      });
      auto sink = std::make_shared<WaitingSink>();
      chat_stream::RunAbort abort;
      auto result = call_chat_completion_with_tools_stream(input(c.provider, c.dialect, fake.base_url(), model), sink,
                                                           abort, quick());
      ASSERT_TRUE(result) << result.error() << " / " << fake.last_refusal();
      const std::string all = joined(sink->got());
      EXPECT_NE(all.find(R"({"kind":"error","code":"parse_error","message":"Failed to parse SSE payload: recursion )"
                         R"(limit exceeded at line 1 column )" + shape.column + "\"}"),
                std::string::npos)
          << all.substr(0, 2000);
      // The event is refused as a whole: its ordinary part, which came before the deep value, must
      // not be delivered either.
      EXPECT_EQ(all.find("Lost"), std::string::npos);
      EXPECT_EQ(result->content, "Hello");
      // The turn ends with the parse error as its reason, although later events were still read
      // and their text kept.
      EXPECT_EQ(result->stream_end_reason, "parse_error");
    }
    for (const Shape& shape : {Shape{"bare", deep, "129"}, Shape{"under an extra key", c.ordinary_answer + deep + "}",
                                                                  std::to_string(c.ordinary_answer.size() + 128)}}) {
      SCOPED_TRACE(std::string(c.provider) + ", whole answer, " + shape.name);
      FakeProvider fake(c.fake, kKey, [&](const Json&, const RecordedRequest&) { return Reply::json(200, shape.payload); });
      auto sink = std::make_shared<WaitingSink>();
      chat_stream::RunAbort abort;
      auto result = call_chat_completion_with_tools_stream(input(c.provider, c.dialect, fake.base_url(), model), sink,
                                                           abort, quick());
      // With a whole answer there is no later event to go on with, so the same depth fails the
      // call.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Failed to parse provider response: recursion limit exceeded at line 1 column " + shape.column);
    }
  }
}

// Runs the call on a thread of its own; the test cancels it meanwhile.
struct Background {
  // The order of the members matters. The destructor of a future from std::async waits for its
  // thread, and as the last member it is destroyed first, so the sink and the abort flag outlive
  // the call that uses them.
  std::shared_ptr<WaitingSink> sink = std::make_shared<WaitingSink>();
  chat_stream::RunAbort abort;
  std::future<Result<ToolUseResponse>> done;
  void start(StreamCallInput in, StreamCallSettings settings) {
    // The async policy forces a real thread; a deferred call would not start until get() and could
    // not be cancelled meanwhile. The lambda holds this object's address, so the object must not
    // move once started. Input and settings are taken as copies.
    done = std::async(std::launch::async, [this, in = std::move(in), settings] {
      return call_chat_completion_with_tools_stream(in, sink, abort, settings);
    });
  }
};

TEST(StreamCall, CancellingClosesTheConnectionAtOnce) {
  enum class Where { kConnect, kMidStream, kLocalStall };
  for (Where where : {Where::kConnect, Where::kMidStream, Where::kLocalStall}) {
    const char* name = where == Where::kConnect ? "while waiting for the answer" : where == Where::kMidStream ? "mid-stream" : "stalled local server";
    SCOPED_TRACE(name);
    FakeProvider fake(FakeDialect::kOpenAi, kKey, [where](const Json&, const RecordedRequest&) {
      Reply r = FakeProvider::openai_stream({{"first", "never"}, "", "{}", 0ms});
      // The three faults stop the call at different points: before the status line, between two
      // events, and after the headers with no event at all.
      if (where == Where::kConnect) r.fault = Reply::Fault::kStallBeforeStatus;
      if (where == Where::kMidStream) r.pieces[2].delay = 30s;  // after "first"
      if (where == Where::kLocalStall) r.fault = Reply::Fault::kStallAfterHeaders;
      return r;
    });
    Background bg;
    StreamCallSettings settings = quick();
    auto polls = std::make_shared<std::atomic<int>>(0);
    settings.slots_fetch = [polls](const std::string&) -> std::optional<std::string> {
      ++*polls;
      // 400 of 1000 prompt tokens are processed, which the poller must report as progress 40.
      return R"([{"id":0,"id_task":5,"is_processing":true,"n_prompt_tokens":1000,"n_prompt_tokens_processed":400}])";
    };
    settings.poller_timing.interval = 20ms;
    bg.start(input(where == Where::kLocalStall ? "local" : "openai", Dialect::kOpenAi, fake.base_url()), settings);
    // The cancel must hit a call in progress. Without this wait the flag could be set before the
    // request is sent, and no connection would be there to close.
    ASSERT_TRUE(fake.server().wait_for_requests(1, 5s));
    if (where == Where::kMidStream) ASSERT_TRUE(bg.sink->wait_for(R"({"kind":"text","content":"first"})"));
    if (where == Where::kLocalStall) {
      // Several silent read time-outs pass without ending the stream; the poller reports the prefill.
      ASSERT_TRUE(bg.sink->wait_for(R"({"kind":"lane_phase","lane":"local","phase":"prefilling","progress":40)"));
      // 350 ms cover at least three of the 100 ms read time-outs, so a time-out that ended the
      // stream would show here as a finished call.
      EXPECT_EQ(bg.done.wait_for(350ms), std::future_status::timeout);
    }
    const auto cancelled_at = std::chrono::steady_clock::now();
    bg.abort.set();
    // Checked with a limit before get(), which would otherwise block for as long as the call does.
    ASSERT_EQ(bg.done.wait_for(2s), std::future_status::ready);
    auto result = bg.done.get();
    ASSERT_TRUE(fake.server().wait_for_client_disconnects(1, 2s));
    // The time of the disconnect is optional; the assertion just before makes sure it is there. It
    // is measured on the server's side, so it shows the socket was really closed and not only that
    // the call returned.
    const auto closed_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(*fake.server().last_client_disconnect() - cancelled_at);
    std::printf("[ cancel ] %s: the server saw the connection closed %lld ms after the cancel\n", name,
                static_cast<long long>(closed_after.count()));
    // Well under every wait the cancel must cut short (a 30 s pause, a connect of minutes), and
    // wide enough for a loaded machine.
    EXPECT_LT(closed_after, 2s);
    // An abort is a result and not a failure, so the text received so far stays available.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stream_end_reason, "aborted");
    const auto got = bg.sink->got();
    EXPECT_NE(joined(got).find(R"({"kind":"error","code":"aborted","message":"User aborted"})"), std::string::npos) << joined(got);
    EXPECT_EQ(joined(got).find("never"), std::string::npos);
    EXPECT_EQ(joined(got).find("turn_done"), std::string::npos) << "an aborted stream is not done";
    if (where == Where::kMidStream) EXPECT_EQ(result->content, "first");
  }
}

TEST(StreamCall, CancellingDuringABackOffWait) {
  FakeProvider fake(FakeDialect::kOpenAi, kKey, [](const Json&, const RecordedRequest&) { return Reply::json(503, "{}"); });
  Background bg;
  StreamCallSettings settings = quick();
  // Thirty seconds is far longer than the two seconds the call gets to end after the cancel, so it
  // can pass only if the wait itself is cut short.
  settings.policy.base_delay_ms = 30000;
  settings.policy.max_delay_ms = 30000;
  bg.start(input("openai", Dialect::kOpenAi, fake.base_url()), settings);
  ASSERT_TRUE(fake.server().wait_for_requests(1, 5s));
  // The wait has begun once the page is told of it.
  ASSERT_TRUE(bg.sink->wait_for(R"({"kind":"retry_wait")"));
  bg.abort.set();
  ASSERT_EQ(bg.done.wait_for(2s), std::future_status::ready);
  auto result = bg.done.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->finish_reason, "aborted");
  EXPECT_EQ(result->stream_end_reason, "aborted");
  EXPECT_TRUE(result->content.empty());
  // The page was told of the wait before it began, then of the abort.
  const auto got = bg.sink->got();
  ASSERT_EQ(got.size(), 2u) << joined(got);
  const auto waits = retry_waits(got);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].first, 1u);
  // 30000 ms times the smallest factor 0.8.
  EXPECT_GE(waits[0].second, 24000u);
  EXPECT_EQ(got[1], R"({"kind":"error","code":"aborted","message":"User aborted"})");
  // The abort ends the turn; it must not cut the wait short and then send the next attempt.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(StreamCall, RequestShape) {
  // Trailing slashes, an empty prompt, no tools, media on the last user message, and Anthropic's
  // reasoning keys left out once an assistant turn is in the conversation.
  StreamCallInput in = input("anthropic", Dialect::kAnthropic, "http://127.0.0.1:9//");
  in.system_prompt = "";
  in.tools.clear();
  in.reasoning_effort = "High";
  in.messages = Json::parse(R"([{"role":"user","content":[{"type":"text","text":"old"}],"id":"u1"}])");
  in.media_blocks = Json::parse(R"([{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA"}}])");
  ProviderRequest r = build_stream_request(in);
  // All trailing slashes are removed before the path is added, so none are doubled in the address.
  EXPECT_EQ(r.url, "http://127.0.0.1:9/v1/messages");
  // Without tools the list is sent empty rather than left out, and the empty system prompt is sent
  // too.
  EXPECT_EQ(r.body["tools"], Json::array());
  EXPECT_TRUE(r.body.contains("thinking"));
  EXPECT_EQ(r.body["system"], "");
  // The message content is already an array, and its text is replaced by an empty one with the
  // image placed after it. The stored "id" is not sent.
  EXPECT_EQ(r.body["messages"], Json::parse(R"([{"role":"user","content":[{"type":"text","text":""},
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA"}}]}])"));

  in.messages.push_back({{"role", "assistant"}, {"content", "hi"}});
  in.media_blocks.reset();
  ProviderRequest with_assistant = build_stream_request(in);
  EXPECT_FALSE(with_assistant.body.contains("thinking"));
  // The keys are left out of the body but still listed in the request, so code that examines a
  // refusal should not take the list as proof of what was sent.
  EXPECT_FALSE(with_assistant.reasoning_keys.empty());  // still known for the rejection check

  StreamCallInput g = input("google", Dialect::kGemini, "http://127.0.0.1:9/v1beta/");
  g.system_prompt = "";
  g.tools.clear();
  ProviderRequest gr = build_stream_request(g);
  // Gemini differs from the other two: an empty system prompt drops its member altogether, while
  // an empty tool list keeps its wrapper.
  EXPECT_FALSE(gr.body.contains("system_instruction"));
  EXPECT_EQ(gr.body["tools"], Json::parse(R"([{"function_declarations":[]}])"));

  StreamCallInput o = input("openai", Dialect::kOpenAi, "http://127.0.0.1:9/v1//");
  o.system_prompt = "";
  ProviderRequest orq = build_stream_request(o);
  EXPECT_EQ(orq.url, "http://127.0.0.1:9/v1/chat/completions");
  // In the OpenAI dialect the system message stays in first place even when it is empty.
  EXPECT_EQ(orq.body["messages"][0], (Json{{"role", "system"}, {"content", ""}}));
  EXPECT_FALSE(orq.body.contains("stream_options"));

  Json kept = {{"stream_options", {{"include_usage", false}}}};
  // Options that are already in the body win: the local default only fills a gap and does not turn
  // include_usage back on.
  apply_local_stream_options(kept, "local");
  EXPECT_EQ(kept["stream_options"]["include_usage"], false);
}

}  // namespace
}  // namespace quillmere::chat_engine
