// The provider layer's pure parts: reasoning parameters, the token budget, usage extraction,
// content splitting, error classification and back-off, the tool-response parsers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "chat_engine/content_split.h"
#include "chat_engine/provider_retry.h"
#include "chat_engine/reasoning_params.h"
#include "chat_engine/token_budget.h"
#include "chat_engine/tool_response.h"
#include "chat_engine/usage_extract.h"
#include "codec/nlohmann_bridge.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;
using Opt = std::optional<std::string>;

// Checks the provider layer's pure functions, mostly with tables of inputs and exact expected
// values, without any network. Request-side tests cover the reasoning keys and the token
// arithmetic; answer-side tests cover usage, split content, errors and parsed tool calls. The
// parsers return either a response or an error text, so a test asserts success before it reads the
// fields. The record of refused reasoning keys outlives a call, which is why that test uses
// made-up provider and model names.
TEST(ReasoningParams, PerProviderAndEffort) {
  struct Case {
    std::string provider, model;
    Opt effort;
    std::optional<std::uint64_t> ceiling;
    Json keys;
    std::uint32_t max_tokens;
  };
  // Provider, effort and model names match without regard to case ("NONE", "GPT-5-mini"). Without
  // a ceiling, effort "none" gives 4096 tokens in each row that has it. A ceiling can be raised: a
  // thinking budget of 8192 with ceiling 2000 yields 8192 + 4096 = 12288, while 64000 stays as it
  // is. A ceiling of 5000000000 is clamped to 4294967295, the largest 32-bit value, instead of
  // wrapping.
  const std::vector<Case> cases{
      {"google", "g", std::nullopt, std::nullopt, Json::object(), 32768},
      {"google", "g", std::nullopt, 8192, Json::object(), 8192},
      {"google", "g", "NONE", std::nullopt, {{"thinkingConfig", {{"thinkingBudget", 0}}}}, 4096},
      {"anthropic", "c", "none", std::nullopt, Json::object(), 4096},
      {"anthropic", "c", "High", 2000, {{"thinking", {{"type", "enabled"}, {"budget_tokens", 8192}}}}, 12288},
      {"anthropic", "c", "High", 64000, {{"thinking", {{"type", "enabled"}, {"budget_tokens", 8192}}}}, 64000},
      {"mistral", "m", "low", std::nullopt, {{"reasoning_effort", "max"}}, 16384},
      {"mistral", "m", "", std::nullopt, {{"reasoning_effort", "max"}}, 16384},
      {"openai", "GPT-5-mini", "Medium", std::nullopt, {{"reasoning_effort", "medium"}}, 16384},
      {"openai", "gpt-4.1", "Medium", std::nullopt, Json::object(), 16384},
      {"deepseek", "deepseek-reasoner", "High", std::nullopt, {{"reasoning_effort", "high"}}, 16384},
      {"deepseek", "deepseek-chat", "High", std::nullopt, {{"reasoning_effort", "high"}, {"thinking", {{"type", "enabled"}}}}, 16384},
      {"z-ai", "glm-4.6", "Low", std::nullopt, {{"thinking", {{"type", "enabled"}, {"clear_thinking", false}}}}, 16384},
      {"z-ai", "zai-glm-4.6", "Low", std::nullopt, Json::object(), 16384},
      {"neuralwatt", "GLM-5.2", "High", std::nullopt, {{"reasoning_effort", "high"}, {"chat_template_kwargs", {{"clear_thinking", false}}}}, 16384},
      {"openai", "x", std::nullopt, 5000000000ull, Json::object(), 4294967295u},
      {"deepseek", "deepseek-reasoner", "none", std::nullopt, Json::object(), 4096},
      {"mistral", "zai-glm-5-3", "none", std::nullopt, Json::object(), 4096},
      {"z-ai", "glm-4.6", "none", std::nullopt, {{"thinking", {{"type", "disabled"}}}}, 4096},
  };
  for (const auto& c : cases) {
    auto p = reasoning_request_params(c.provider, c.model, c.effort, c.ceiling);
    // The message names provider, model and effort, since all rows share this one line and a bare
    // failure would not tell which row it was.
    EXPECT_EQ(p.keys, c.keys) << c.provider << "/" << c.model << " " << c.effort.value_or("(none)");
    EXPECT_EQ(p.max_tokens, c.max_tokens) << c.provider << "/" << c.model;
  }
  // For "deepseek" the last argument decides, whatever the model. For "neuralwatt" the model name
  // counts, found inside a longer name and in mixed case, while "openai" with a model called
  // "deepseek" needs no echo.
  EXPECT_TRUE(reasoning_echo_required("deepseek", "any", true));
  EXPECT_FALSE(reasoning_echo_required("deepseek", "any", false));
  EXPECT_TRUE(reasoning_echo_required("neuralwatt", "X/DeepSeek-V4.1", true));
  EXPECT_FALSE(reasoning_echo_required("openai", "deepseek", true));
  // True means the pair was newly recorded, false that it was already known. The key is provider
  // and model together, so "m2" is new again.
  EXPECT_TRUE(record_reasoning_toggle_rejection("p-test", "m1"));
  EXPECT_FALSE(record_reasoning_toggle_rejection("p-test", "m1"));
  EXPECT_TRUE(record_reasoning_toggle_rejection("p-test", "m2"));
}

TEST(TokenBudget, EstimatesAndBudget) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abcd"), 1u);
  // A started group of four counts as a whole token, so five letters cost two.
  // estimate_token_count below gives 0 for three letters, so the two functions are not
  // interchangeable.
  EXPECT_EQ(estimate_tokens("abcde"), 2u);
  EXPECT_EQ(estimate_tokens("éé"), 1u);
  EXPECT_EQ(estimate_token_count("abc"), 0u);
  // 2412 is 12 times 201, so the step from 200 to 201 fits a division by 12 rounded down.
  EXPECT_EQ(lazy_floor_chars(2411), 200u);
  EXPECT_EQ(lazy_floor_chars(2412), 201u);
  // The figures fit seven tenths of the window, less 4096 and the estimated prompt: 131072 gives
  // 91750 - 4096 = 87654, and 8192 with 6000 characters gives 5734 - 4096 - 1500 = 138.
  EXPECT_EQ(history_budget(131072, "", ""), 87654u);
  EXPECT_EQ(history_budget(8192, std::string(6000, 'x'), ""), 138u);
  // These windows surround the point where the budget leaves zero: 5852 gives 4096.4 - 4096,
  // rounded down to 0, and 5853 gives 1. Smaller windows must yield 0, because an unsigned
  // subtraction would wrap to a huge budget.
  for (auto [w, b] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4096, 0}, {5851, 0}, {5852, 0}, {5853, 1}})
    EXPECT_EQ(history_budget(w, "", ""), b) << w;
}

TEST(UsageExtraction, PerDialect) {
  struct Case {
    std::string answer;
    int dialect;  // 0 OpenAI, 1 Anthropic, 2 Gemini, 3 Anthropic message_start
    std::optional<ivra_chat::TokenUsage> usage;
  };
  // OpenAI counts must be non-negative integers, so 12.0 and -1 void the whole usage. A missing
  // detail stays unset, while a reported 0 is kept as 0. An empty Gemini usageMetadata gives zeros
  // but an absent one gives no usage, and message_start may lack the output count, which then
  // reads 0.
  const std::vector<Case> cases{
      {R"({"usage":{"completion_tokens":3}})", 0, std::nullopt},
      {R"({"usage":{"prompt_tokens":12.0,"completion_tokens":3}})", 0, std::nullopt},
      {R"({"usage":{"prompt_tokens":-1,"completion_tokens":3}})", 0, std::nullopt},
      {R"({"usage":{"prompt_tokens":5,"completion_tokens":3,"completion_tokens_details":{},"prompt_tokens_details":{"cached_tokens":2}}})",
       0, ivra_chat::TokenUsage{5, 3, std::nullopt, 2}},
      {R"({"usage":{"prompt_tokens":5,"completion_tokens":3,"completion_tokens_details":{"reasoning_tokens":1}}})", 0,
       ivra_chat::TokenUsage{5, 3, 1, std::nullopt}},
      {R"({"usage":{"input_tokens":5,"output_tokens":3}})", 0, std::nullopt},
      {R"({"usage":{"input_tokens":5,"output_tokens":3,"cache_read_input_tokens":0}})", 1, ivra_chat::TokenUsage{5, 3, std::nullopt, 0}},
      {R"({"usage":"x"})", 1, std::nullopt},
      {R"({"usageMetadata":{}})", 2, ivra_chat::TokenUsage{0, 0, std::nullopt, std::nullopt}},
      {R"({})", 2, std::nullopt},
      {R"({"usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":4,"thoughtsTokenCount":2,"cachedContentTokenCount":1}})", 2,
       ivra_chat::TokenUsage{9, 4, 2, 1}},
      {R"({"type":"message_start","message":{"usage":{"input_tokens":8}}})", 3, ivra_chat::TokenUsage{8, 0, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    const Json a = Json::parse(c.answer);
    // The boolean selects the field names: input_tokens and output_tokens are read only with true,
    // so the same answer yields nothing when treated as OpenAI's.
    auto got = c.dialect == 0   ? extract_usage(a, false)
               : c.dialect == 1 ? extract_usage(a, true)
               : c.dialect == 2 ? extract_gemini_usage(a)
                                : extract_anthropic_message_usage(a);
    EXPECT_EQ(got, c.usage) << c.answer;
  }
}

TEST(ContentSplit, ChunksAndThinkTags) {
  // Two empty strings give JSON null rather than an empty array. With reasoning alone there is one
  // chunk and no empty text chunk beside it.
  EXPECT_EQ(mistral_rebuild_content(std::string(""), std::string("")), Json(nullptr));
  EXPECT_EQ(mistral_rebuild_content(std::string("r"), std::nullopt),
            Json::parse(R"([{"type":"thinking","thinking":[{"type":"text","text":"r"}]}])"));
  EXPECT_EQ(mistral_rebuild_content(std::string("r"), std::string("c")).size(), 2u);
  EXPECT_EQ(split_mistral_content(Json("hi")), (std::pair<std::string, std::string>{"", "hi"}));
  EXPECT_EQ(split_mistral_content(Json(nullptr)), (std::pair<std::string, std::string>{"", ""}));
  // Chunks of one kind are joined without a separator, even when others stand between them ("c"
  // and "d"). The image chunk and the thinking chunk whose body is a plain string add nothing.
  EXPECT_EQ(split_mistral_content(Json::parse(
                R"([{"type":"thinking","thinking":[{"text":"a"},{"text":"b"}]},{"type":"text","text":"c"},{"type":"image"},{"type":"thinking","thinking":"s"},{"type":"text","text":"d"}])")),
            (std::pair<std::string, std::string>{"ab", "cd"}));
  using Split = std::pair<Opt, std::string>;
  // The tag counts only at the very first character and only when closed; otherwise the content
  // comes back untouched with no reasoning. An empty pair of tags gives an empty reasoning, which
  // differs from none. Nothing is trimmed here.
  EXPECT_EQ(split_think_tagged_content("<think>x</think>y"), (Split{"x", "y"}));
  EXPECT_EQ(split_think_tagged_content("<think></think>y"), (Split{"", "y"}));
  EXPECT_EQ(split_think_tagged_content("<think>x"), (Split{std::nullopt, "<think>x"}));
  EXPECT_EQ(split_think_tagged_content(" <think>x</think>y"), (Split{std::nullopt, " <think>x</think>y"}));
  EXPECT_EQ(split_think_tagged_content("<think> x </think>\n y"), (Split{" x ", "\n y"}));
  // A null reasoning_content does not end the search; the "reasoning" field is read next.
  EXPECT_EQ(extract_reasoning_delta(Json::parse(R"({"reasoning_content":null,"reasoning":"r"})")), "r");
  EXPECT_EQ(extract_reasoning_delta(Json::parse(R"({"x":1})")), std::nullopt);
}

TEST(ProviderRetry, ClassificationBodiesAndBackoff) {
  // Besides the 5xx range, only 408, 425 and 429 of these statuses are worth another attempt. 599
  // and 600 pin the upper end of the range.
  for (auto [status, retry] : std::vector<std::pair<int, bool>>{
           {400, false}, {401, false}, {404, false}, {408, true}, {425, true}, {429, true}, {500, true}, {599, true}, {600, false}})
    EXPECT_EQ(l1_classify_http_error(status, "b").retryable, retry) << status;
  EXPECT_EQ(l1_classify_http_error(503, "busy").text, "Provider HTTP 503: busy");
  EXPECT_EQ(shorten_provider_body(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(shorten_provider_body(std::string(201, 'a')), std::string(200, 'a') + "...");
  // The limit is 200 bytes, and "é" takes two. 199 letters plus "é" make 201 bytes, so the cut
  // moves back before the character instead of leaving half of it.
  EXPECT_EQ(shorten_provider_body(std::string(199, 'a') + "é"), std::string(199, 'a') + "...");

  struct Case {
    std::uint32_t attempt;
    std::optional<std::uint64_t> retry_after;
    std::uint32_t factor;
    std::uint64_t delay;
    std::int64_t jitter;
  };
  // The factor is in thousandths. The delay starts at 5000 ms, doubles per attempt up to 40000,
  // and is then scaled: attempt 3 gives 20000 * 1.199 = 23980, a jitter of 3980. Attempt 0 counts
  // like 1. Retry-After seconds replace the doubling but keep the cap, so 90 s becomes 40000 *
  // 1.199 = 47960, and 0 means no wait.
  for (const auto& c : std::vector<Case>{{0, std::nullopt, 1000, 5000, 0},
                                         {1, std::nullopt, 1000, 5000, 0},
                                         {2, std::nullopt, 1000, 10000, 0},
                                         {3, std::nullopt, 1000, 20000, 0},
                                         {17, std::nullopt, 1000, 40000, 0},
                                         {1, 0, 1199, 0, 0},
                                         {1, 2, 800, 1600, -400},
                                         {1, 90, 1199, 47960, 7960},
                                         {3, std::nullopt, 1199, 23980, 3980}}) {
    auto b = l1_backoff_delay_ms(kStreamRetryPolicy, c.attempt, c.retry_after, c.factor);
    EXPECT_EQ(b.delay_ms, c.delay) << c.attempt;
    EXPECT_EQ(b.jitter_ms, c.jitter) << c.attempt;
  }
  // Without a given factor one is drawn at random. The bounds are 5000 * 0.8 and 5000 * 1.199, and
  // 200 draws give an out-of-range factor many chances to show.
  for (int i = 0; i < 200; ++i) {
    auto b = l1_backoff_delay_ms(kStreamRetryPolicy, 1, std::nullopt);
    EXPECT_GE(b.delay_ms, 4000u);
    EXPECT_LE(b.delay_ms, 5995u);
  }
  // Only whole seconds are accepted, with blanks around them ignored. A fraction or an HTTP date
  // gives no value, so the policy's own delay applies.
  EXPECT_EQ(parse_retry_after(" 7 "), 7u);
  EXPECT_EQ(parse_retry_after("7.5"), std::nullopt);
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2026 07:28:00 GMT"), std::nullopt);

  std::atomic<bool> abort{true};
  const auto t0 = std::chrono::steady_clock::now();
  // True means the sleep was cut short. The flag is already set, so the ten seconds must not be
  // waited; the steady clock keeps a change of system time out of the measurement.
  EXPECT_TRUE(l1_cancelable_sleep(10'000, abort));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  abort = false;
  EXPECT_FALSE(l1_cancelable_sleep(0, abort));
  auto aborted = l1_aborted_tool_response();
  EXPECT_EQ(aborted.finish_reason, "aborted");
  EXPECT_EQ(aborted.stream_end_reason, "aborted");
  EXPECT_TRUE(aborted.tool_calls.empty());
}

TEST(ToolResponseParsers, OpenAi) {
  EXPECT_EQ(parse_openai_tool_response(Json::parse(R"({"choices":[]})"), std::nullopt).error(),
            "Provider response missing choices.");
  EXPECT_EQ(parse_openai_tool_response(Json::parse(R"({"choices":[{}]})"), std::nullopt).error(), "Choice missing message.");
  // Of five calls three remain. "c" is left out because its arguments are an object instead of a
  // string, and the fourth because it has no id. "b" has arguments cut off in the middle, so it
  // stays with an empty object and the truncated flag. "e" stays too, although its name and
  // arguments are empty.
  auto r = parse_openai_tool_response(Json::parse(R"({"choices":[{"finish_reason":"tool_calls","message":{"content":null,"tool_calls":[
      {"id":"a","function":{"name":"read","arguments":"{\"path\":\"x\"}"}},
      {"id":"b","function":{"name":"cut","arguments":"{\"path\":"}},
      {"id":"c","function":{"name":"obj","arguments":{"k":1}}},
      {"function":{"name":"noid","arguments":"{}"}},
      {"id":"e","function":{"name":"","arguments":""}}]}}]})"),
                                      ivra_chat::TokenUsage{1, 2, std::nullopt, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, "");
  ASSERT_EQ(r->tool_calls.size(), 3u);
  EXPECT_EQ(r->tool_calls[0].arguments, codec::from_json(Json::parse(R"({"path":"x"})")));
  EXPECT_FALSE(r->tool_calls[0].args_truncated);
  EXPECT_TRUE(r->tool_calls[1].args_truncated);
  EXPECT_EQ(r->tool_calls[1].arguments, codec::Value::object());
  EXPECT_EQ(r->tool_calls[2].name, "");
  EXPECT_TRUE(r->tool_calls[2].args_truncated);
  EXPECT_TRUE(r->needs_tool_response);
  EXPECT_EQ(r->usage, (ivra_chat::TokenUsage{1, 2, std::nullopt, std::nullopt}));

  // The think tags win over the reasoning_content field, so "field" is not used. Both the rest of
  // the content and the missing finish reason are normalized, to "answer" and "stop".
  auto tagged = parse_openai_tool_response(
      Json::parse(R"({"choices":[{"message":{"content":"<think>plan</think>  answer ","reasoning_content":"field"}}]})"), std::nullopt);
  EXPECT_EQ(tagged->reasoning_content, "plan");
  EXPECT_EQ(tagged->content, "answer");
  EXPECT_EQ(tagged->finish_reason, "stop");
  EXPECT_FALSE(tagged->needs_tool_response);
  // Reasoning made only of blanks counts as none.
  auto field = parse_openai_tool_response(Json::parse(R"({"choices":[{"message":{"content":"x","reasoning":"  "}}]})"), std::nullopt);
  EXPECT_FALSE(field->reasoning_content);
  auto only_reason = parse_openai_tool_response(
      Json::parse(R"({"choices":[{"finish_reason":"tool_calls","message":{"content":"x","tool_calls":[{"id":"c","function":{"name":"o","arguments":{"k":1}}}]}}]})"),
      std::nullopt);
  EXPECT_TRUE(only_reason->tool_calls.empty());
  // The finish reason alone is enough to ask for a tool response, even though the only call was
  // unusable and the list is empty.
  EXPECT_TRUE(only_reason->needs_tool_response);
}

TEST(ToolResponseParsers, AnthropicAndGemini) {
  EXPECT_EQ(parse_anthropic_tool_response(Json::parse(R"({"content":{}})"), std::nullopt).error(),
            "Provider response missing content array.");
  // Text blocks are joined with a line break and trimmed at the ends. Thinking blocks are joined
  // the same way but not trimmed, so an empty first block leaves a leading line break. "t2" has no
  // name and is left out, while "noid" is kept with an empty id, unlike a call without an id in
  // the OpenAI parser.
  auto a = parse_anthropic_tool_response(Json::parse(R"({"content":[
      {"type":"thinking","thinking":""},{"type":"text","text":" one"},{"type":"tool_use","id":"t1","name":"read","input":{"p":1}},
      {"type":"tool_use","id":"t2","input":{}},{"type":"tool_use","name":"noid"},{"type":"text","text":"two "},
      {"type":"thinking","thinking":" b "},{"type":"redacted_thinking","data":"x"}]})"),
                                         std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->content, "one\ntwo");
  EXPECT_EQ(a->reasoning_content, "\n b ");
  EXPECT_EQ(a->finish_reason, "end_turn");
  ASSERT_EQ(a->tool_calls.size(), 2u);
  EXPECT_EQ(a->tool_calls[1].id, "");
  EXPECT_EQ(a->tool_calls[1].arguments, codec::Value::object());
  EXPECT_TRUE(a->needs_tool_response);
  auto stop = parse_anthropic_tool_response(Json::parse(R"({"content":[],"stop_reason":"tool_use"})"), std::nullopt);
  EXPECT_TRUE(stop->needs_tool_response);

  EXPECT_EQ(parse_gemini_tool_response(Json::parse(R"({"candidates":[]})"), std::nullopt).error(),
            "Gemini response missing candidates.");
  // A part may hold both text and a call, and both are read. The call without a name is skipped
  // before ids are given out, so the kept calls are numbered 0 and 1 without a gap.
  auto g = parse_gemini_tool_response(Json::parse(R"({"candidates":[{"content":{"parts":[
      {"text":"a"},{"functionCall":{"name":"f","args":{"x":1}}},{"functionCall":{"args":{}}},{"text":"b","functionCall":{"name":"g"}}]}}]})"),
                                      std::nullopt);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->content, "a\nb");
  ASSERT_EQ(g->tool_calls.size(), 2u);
  EXPECT_EQ(g->tool_calls[0].id, "gemini-tc-0");
  EXPECT_EQ(g->tool_calls[1].id, "gemini-tc-1");
  EXPECT_EQ(g->finish_reason, "STOP");
  EXPECT_FALSE(g->reasoning_content);
  // A candidate without content is a normal result with empty text, so the caller sees the finish
  // reason "SAFETY" instead of a parse error.
  auto blocked = parse_gemini_tool_response(Json::parse(R"({"candidates":[{"finishReason":"SAFETY"}]})"), std::nullopt);
  EXPECT_EQ(blocked->finish_reason, "SAFETY");
  EXPECT_FALSE(blocked->needs_tool_response);
  EXPECT_EQ(blocked->content, "");
}

TEST(ToolResponseParsers, Citations) {
  // Links are gathered from the top-level list, the annotations and a search result nested under
  // an arbitrary key. The "ftp" link is refused, and the repeated address is not added again, nor
  // does its title replace the empty one.
  auto cites = extract_citations(Json::parse(R"({"citations":["https://a.example","ftp://x"],
      "choices":[{"message":{"annotations":[{"type":"url_citation","url_citation":{"url":"https://b.example","title":"B"}}]}}],
      "x":{"type":"web_search_result","url":"https://a.example","title":"dup"}})"));
  std::map<std::string, std::string> by_url;
  for (const auto& c : cites) by_url[c.url] = c.title;
  // The map makes the comparison independent of order, but it would also hide a repeated address,
  // so the count is checked on the list itself.
  EXPECT_EQ(cites.size(), 2u);
  EXPECT_EQ(by_url, (std::map<std::string, std::string>{{"https://a.example", ""}, {"https://b.example", "B"}}));
}

}  // namespace
}  // namespace quillmere::chat_engine
