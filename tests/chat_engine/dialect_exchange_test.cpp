// Each dialect's exact request for a history with text, an image, tool calls and tool results,
// sent through the single-retry exchange to a loopback stand-in that refuses what the real
// service refuses; and the retry rules against real statuses.
#include <gtest/gtest.h>

#include "chat_engine/dialect_requests.h"
#include "chat_engine/provider_retry.h"
#include "chat_engine/tool_response.h"
#include "chat_engine/usage_extract.h"
#include "codec/nlohmann_bridge.h"
#include "support/fake_providers.h"
#include "support/loopback_http.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;
using providers::Dialect;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

const std::string kKey = "sk-dialect-SECRET-1";

// A conversation in the engine's form: a user text with an image, an assistant step with two
// tool calls, their two results, and a follow-up question.
Json history() {
  // The arguments are JSON held in a string, as OpenAI sends them, and the second result is a JSON
  // array in text form. Both matter below: Anthropic and Gemini need the arguments as objects, and
  // Gemini gets the array parsed while Anthropic gets it as text.
  return Json::parse(R"([
    {"role":"system","content":"earlier summary"},
    {"role":"user","content":[{"type":"text","text":"What is in it?"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]},
    {"role":"assistant","content":"Let me look.","tool_calls":[
      {"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}},
      {"id":"call_2","type":"function","function":{"name":"list_dir","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"call_1","content":"file text"},
    {"role":"tool","tool_call_id":"call_2","content":"[\"a.txt\",\"b.txt\"]"},
    {"role":"user","content":"And now?"}
  ])");
}

// The same schema as the one in tools(), kept in its raw form so that the Gemini test can put it
// back into a request and see it refused.
Json schema_json_for_test() {
  return Json::parse(R"({"type":"object","properties":{"path":{"type":"string"},
      "limit":{"anyOf":[{"type":"integer"},{"type":"null"}]}},"required":["path"]})");
}

// "limit" may be an integer or null through anyOf, the form that the OpenAI body carries unchanged
// and the Gemini body has to rewrite.
std::vector<ivra_chat::ToolDefinition> tools() {
  return {{"read_file", "Reads a file",
           codec::from_json(Json::parse(R"({"type":"object","properties":{"path":{"type":"string"},
               "limit":{"anyOf":[{"type":"integer"},{"type":"null"}]}},"required":["path"]})"))}};
}

// Builds the same conversation for any provider. Without an effort the request is expected to
// carry no reasoning settings.
DialectRequestInput input(const std::string& provider, const std::string& base, bool with_tools,
                          std::optional<std::string> effort = std::nullopt) {
  DialectRequestInput in;
  in.provider_id = provider;
  in.base_url = base;
  // The "models/" prefix is there to show that the Gemini URL does not repeat it.
  in.model = provider == "google" ? "models/gemini-x" : "model-x";
  in.api_key = kKey;
  in.system_prompt = "You are helpful.";
  // The system message of the history is left out, because the system text travels in
  // system_prompt and each dialect puts it in its own place.
  for (const auto& m : history())
    if (m["role"] != "system") in.messages.push_back(m);
  if (with_tools) in.tools = tools();
  in.reasoning = reasoning_request_params(provider, in.model, effort, std::nullopt);
  return in;
}

TEST(DialectRequests, OpenAiCompatible) {
  FakeProvider fake(FakeDialect::kOpenAi, kKey, [](const Json&, const RecordedRequest&) {
    return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "Two files."}});
  });
  // The two extra slashes must be trimmed from the base URL, or the target checked below would
  // contain them.
  auto req = build_dialect_request(Dialect::kOpenAi, input("openai", fake.base_url() + "//", true));
  auto answer = exchange_with_single_retry(req, "openai", "model-x");
  ASSERT_TRUE(answer) << answer.error() << " / " << fake.last_refusal();
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + kKey);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // No max_tokens was given in the input, so 16384 is the builder's own value for this request.
  Json expected = {{"model", "model-x"}, {"max_tokens", 16384}};
  expected["messages"] = Json::array({{{"role", "system"}, {"content", "You are helpful."}}});
  for (const auto& m : history())
    if (m["role"] != "system") expected["messages"].push_back(m);
  expected["tools"] = Json::parse(R"([{"type":"function","function":{"name":"read_file","description":"Reads a file",
      "parameters":{"type":"object","properties":{"path":{"type":"string"},"limit":{"anyOf":[{"type":"integer"},{"type":"null"}]}},"required":["path"]}}}])");
  // Compares the whole body, so an extra field, such as a reasoning key without an effort, fails
  // the test as surely as a missing one.
  EXPECT_EQ(fake.bodies()[0], expected);
  auto text = read_completion_answer(Dialect::kOpenAi, *answer);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "Two files.");
  EXPECT_EQ(text->usage, (ivra_chat::TokenUsage{11, 7, std::nullopt, std::nullopt}));
}

// First the full history is translated and accepted, then a tool result without a matching call is
// tried in the builder's form and in the raw form.
TEST(DialectRequests, AnthropicGetsToolUseAndToolResultBlocks) {
  FakeProvider fake(FakeDialect::kAnthropic, kKey, [](const Json&, const RecordedRequest&) {
    return FakeProvider::anthropic_answer(Json::parse(R"([{"type":"text","text":"Two files."},
        {"type":"tool_use","id":"toolu_9","name":"read_file","input":{"path":"b.txt"}}])"),
                                          "tool_use");
  });
  // An effort is given on purpose: it shows that the tool calls in the history keep thinking off
  // even when reasoning is asked for.
  auto req = build_dialect_request(Dialect::kAnthropic, input("anthropic", fake.base_url() + "/", true, "High"));
  auto answer = exchange_with_single_retry(req, "anthropic", "model-x");
  ASSERT_TRUE(answer) << answer.error() << " / " << fake.last_refusal();
  auto seen = fake.requests();
  EXPECT_EQ(seen[0].target, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), kKey);
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  const Json body = fake.bodies()[0];
  EXPECT_EQ(body["system"], "You are helpful.");
  EXPECT_EQ(body["max_tokens"], 12288);
  // The tool-use turn carries no thinking block, so thinking is not switched on.
  EXPECT_FALSE(body.contains("thinking"));
  // The two tool messages become two blocks of one user message, since Anthropic wants all results
  // of a step in the message right after it. The follow-up question stays a message of its own.
  EXPECT_EQ(body["messages"], Json::parse(R"([
    {"role":"user","content":[{"type":"text","text":"What is in it?"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]},
    {"role":"assistant","content":[{"type":"text","text":"Let me look."},
      {"type":"tool_use","id":"call_1","name":"read_file","input":{"path":"a.txt"}},
      {"type":"tool_use","id":"call_2","name":"list_dir","input":{}}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1","content":"file text"},
      {"type":"tool_result","tool_use_id":"call_2","content":"[\"a.txt\",\"b.txt\"]"}]},
    {"role":"user","content":"And now?"}])"));
  EXPECT_EQ(body["tools"][0]["input_schema"]["required"], Json::array({"path"}));
  // The answer stopped with "tool_use" and holds one such block, so it must yield one call and ask
  // for a tool response.
  auto parsed = parse_anthropic_tool_response(*answer, extract_usage(*answer, true));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->tool_calls.size(), 1u);
  EXPECT_TRUE(parsed->needs_tool_response);

  // The stand-in refuses what the service refuses: an orphan result, and the form with thinking on.
  DialectRequestInput orphan = input("anthropic", fake.base_url(), false);
  // No assistant message here made a call with the id "nope", as happens when a history is cut
  // between a call and its result.
  orphan.messages = Json::parse(R"([{"role":"user","content":"hi"},{"role":"tool","tool_call_id":"nope","content":"x"}])");
  auto sent = build_dialect_request(Dialect::kAnthropic, orphan);
  // The builder turns the orphan into plain text, which keeps its content and lets the request
  // through.
  EXPECT_EQ(sent.body["messages"][1]["content"][0]["type"], "text");
  EXPECT_TRUE(exchange_with_single_retry(sent, "anthropic", "model-x"));
  ProviderRequest raw = sent;
  raw.body["messages"][1]["content"] = Json::parse(R"([{"type":"tool_result","tool_use_id":"nope","content":"x"}])");
  auto refused = exchange_with_single_retry(raw, "anthropic", "model-x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Provider HTTP 400: ")) << refused.error();
}

TEST(DialectRequests, GeminiGetsObjectResponsesOnePartPerCallAndCleanSchemas) {
  FakeProvider fake(FakeDialect::kGemini, kKey, [](const Json&, const RecordedRequest&) {
    return FakeProvider::gemini_answer(Json::parse(R"([{"text":"Two files."}])"));
  });
  // The base URL ends in the path of Google's OpenAI-compatible service. The builder has to take
  // "/openai/" off to reach the native generateContent method.
  auto req = build_dialect_request(Dialect::kGemini, input("google", fake.base_url() + "/openai/", true));
  auto answer = exchange_with_single_retry(req, "google", "models/gemini-x");
  ASSERT_TRUE(answer) << answer.error() << " / " << fake.last_refusal();
  auto seen = fake.requests();
  // The key goes into the query, so no authorization header is sent, and "models/" appears once
  // although the model name brings it along.
  EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-x:generateContent?key=" + kKey);
  EXPECT_FALSE(seen[0].header("authorization"));
  const Json body = fake.bodies()[0];
  EXPECT_EQ(body["system_instruction"], Json::parse(R"({"parts":[{"text":"You are helpful."}]})"));
  EXPECT_EQ(body["generationConfig"], Json::parse(R"({"maxOutputTokens":32768})"));
  // Gemini results name the function and not the call, so the builder must find the name through
  // the id: call_1 leads to read_file. A response must also be an object, so "file text" and the
  // parsed array are each wrapped under "result".
  EXPECT_EQ(body["contents"], Json::parse(R"([
    {"role":"user","parts":[{"text":"What is in it?"},{"inline_data":{"mime_type":"image/png","data":"AAAA"}}]},
    {"role":"model","parts":[{"text":"Let me look."},{"functionCall":{"name":"read_file","args":{"path":"a.txt"}}},
                             {"functionCall":{"name":"list_dir","args":{}}}]},
    {"role":"user","parts":[{"functionResponse":{"name":"read_file","response":{"result":"file text"}}},
                            {"functionResponse":{"name":"list_dir","response":{"result":["a.txt","b.txt"]}}}]},
    {"role":"user","parts":[{"text":"And now?"}]}])"));
  EXPECT_EQ(body["tools"][0]["function_declarations"][0]["parameters"]["properties"]["limit"],
            Json::parse(R"({"type":"integer","nullable":true})"));
  auto text = read_completion_answer(Dialect::kGemini, *answer);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "Two files.");

  // What the service refuses, the stand-in refuses too.
  ProviderRequest raw = req;
  // A bare array in place of the object. Each of the three trials starts from a fresh copy of the
  // accepted request and breaks one thing, so the refusal has a single cause.
  raw.body["contents"][2]["parts"][1]["functionResponse"]["response"] = Json::array({"a.txt"});
  EXPECT_FALSE(exchange_with_single_retry(raw, "google", "gemini-x"));
  raw = req;
  // Leaves two function calls with only one response, which breaks the rule of one part per call.
  raw.body["contents"][2]["parts"].erase(1);
  EXPECT_FALSE(exchange_with_single_retry(raw, "google", "gemini-x"));
  raw = req;
  // The schema with its anyOf, as it was before the builder rewrote it.
  raw.body["tools"][0]["function_declarations"][0]["parameters"] = schema_json_for_test();
  EXPECT_FALSE(exchange_with_single_retry(raw, "google", "gemini-x"));
}

// A plain loopback server answering a scripted list of statuses, one per request.
struct Scripted {
  // The handler reads statuses and next, so both are declared before the server: they exist before
  // it starts and outlive it at the end.
  std::vector<int> statuses;
  // Atomic because the server has to answer on another thread while the test waits for the
  // exchange.
  std::atomic<std::size_t> next{0};
  quillmere::testing::LoopbackHttpServer server{[this](const RecordedRequest&) {
    const std::size_t i = next++;
    // Once the script runs out every request succeeds. A script of just {503} therefore means one
    // failure and then a good answer.
    const int status = i < statuses.size() ? statuses[i] : 200;
    if (status == 200) return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "ok"}});
    // 299 is a marker of this script and is never sent: it stands for a 200 whose body is not
    // JSON.
    if (status == 299) return Reply::json(200, "not json");
    // The body echoes the key so that the tests can check it is removed from the error, and
    // Retry-After asks for a wait of one second.
    return Reply::json(status, R"({"error":"bad key )" + kKey + R"("})").with_header("Retry-After", "1");
  }};
  // The handler holds this, so a Scripted must stay where it was built; the atomic member already
  // prevents copies and moves.
  explicit Scripted(std::vector<int> s) : statuses(std::move(s)) {}
};

// A minimal request without tools or a system prompt. The model can be chosen because rejected
// reasoning keys are remembered per model.
ProviderRequest openai_request(const std::string& base, std::optional<std::string> effort = std::nullopt,
                               const std::string& model = "gpt-5") {
  DialectRequestInput in;
  in.provider_id = "openai";
  in.base_url = base;
  in.model = model;
  in.api_key = kKey;
  in.messages = Json::parse(R"([{"role":"user","content":"hi"}])");
  in.reasoning = reasoning_request_params("openai", model, effort, std::nullopt);
  return build_dialect_request(Dialect::kOpenAi, in);
}

TEST(SingleRetry, TheRulesAgainstRealStatuses) {
  struct Case {
    std::vector<int> statuses;
    std::size_t requests;
    std::string error_start;  // empty: success
  };
  // With {503} the second request meets the default 200 and succeeds. 429, 500 and 503 get one
  // more try, while 401, 425 and a 400 without reasoning keys are final at once. In {500, 502} the
  // error names 502, the last status seen. A successful status with an unreadable body is not
  // asked again.
  for (const auto& c : std::vector<Case>{
           {{503}, 2, ""},
           {{429, 429}, 2, "Provider HTTP 429: "},
           {{401}, 1, "Provider HTTP 401: "},
           {{425}, 1, "Provider HTTP 425: "},
           {{400}, 1, "Provider HTTP 400: "},
           {{500, 502}, 2, "Provider HTTP 502: "},
           {{299}, 1, "Failed to parse provider response: "},
       }) {
    // A new server for each case starts both the script and the request count from zero.
    Scripted s(c.statuses);
    auto req = openai_request(s.server.base_url());
    auto r = exchange_with_single_retry(req, "openai", "gpt-5");
    EXPECT_EQ(s.server.requests().size(), c.requests) << c.statuses[0];
    if (c.error_start.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.statuses[0];
      EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
      // The provider echoed the key; the error never carries it.
      EXPECT_EQ(r.error().find(kKey), std::string::npos) << r.error();
    }
  }
  // Nothing listens on this port, so no status ever arrives, and the error must begin differently
  // from an HTTP refusal.
  auto gone = openai_request("http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()));
  auto t = exchange_with_single_retry(gone, "openai", "gpt-5");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().starts_with("Provider transport error: ")) << t.error();
}

// The script is 400, then 200, then 400: the first exchange uses up two statuses and the second
// exchange one.
TEST(SingleRetry, RejectedReasoningKeysAreDroppedOncePerModel) {
  Scripted s({400, 200, 400});
  // Has a model name of its own, as the memory of a rejection outlives the exchange and would
  // otherwise reach other tests that use the same model.
  auto req = openai_request(s.server.base_url(), "High", "gpt-5-rejecting");
  ASSERT_TRUE(exchange_with_single_retry(req, "openai", "gpt-5-rejecting"));
  auto seen = s.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The effort "High" is sent in lower case. Only the retry goes without the key.
  EXPECT_EQ(Json::parse(seen[0].body)["reasoning_effort"], "high");
  EXPECT_FALSE(Json::parse(seen[1].body).contains("reasoning_effort"));
  // The pair is remembered: a later rejection is final, and the keys are sent again.
  auto again = openai_request(s.server.base_url(), "High", "gpt-5-rejecting");
  auto r = exchange_with_single_retry(again, "openai", "gpt-5-rejecting");
  // This also proves that there was no second try: a fourth request would have met the default 200
  // and succeeded.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Provider HTTP 400: "));
  EXPECT_EQ(Json::parse(s.server.requests()[2].body)["reasoning_effort"], "high");

  // Gemini keeps them in generationConfig.
  ProviderRequest g;
  g.dialect = Dialect::kGemini;
  g.body = Json::parse(R"({"generationConfig":{"maxOutputTokens":5,"thinkingConfig":{"thinkingBudget":0}}})");
  // The keys to remove are listed apart from the body, and stripping goes by this list.
  // maxOutputTokens is not in it and so must survive beside them.
  g.reasoning_keys = Json::parse(R"({"thinkingConfig":{"thinkingBudget":0}})");
  strip_reasoning_keys(g);
  EXPECT_EQ(g.body, Json::parse(R"({"generationConfig":{"maxOutputTokens":5}})"));
}

// The limit is 60000 characters and is itself allowed. The string of 60001 keeps its first 60000
// and gets a note that 1 was cut, while the one of exactly 60000 stays as it is. The result counts
// the shortened strings, here 1.
TEST(CapProviderPayload, LongStringsAnywhere) {
  // One string sits inside an array next to a number, to show that nested values are reached too.
  Json v = {{"a", Json::array({std::string(60001, 'x'), 5})}, {"b", std::string(60000, 'y')}};
  EXPECT_EQ(cap_provider_payload(v), 1u);
  EXPECT_EQ(v["a"][0], std::string(60000, 'x') + "\u2026 [truncated 1 chars]");
  EXPECT_EQ(v["b"].get<std::string>().size(), 60000u);
}

}  // namespace
}  // namespace quillmere::chat_engine
