// The streamed chat turn through the headless command runner with "onStream": true, against each
// dialect's loopback provider streaming over a real socket in timed pieces: the user's message
// stored, the deltas in order on the channel, the tool call returned with needs_tool_response,
// the second call carrying the tool result, the final answers stored by the page with their usage,
// and the session's totals after several quick turns (each turn's usage counted once).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "support/fake_providers.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::stream_turn {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using namespace std::chrono_literals;

using quillmere::testing::call;

// Whether the provider's conversation ends with a tool result, in the dialect's own form.
bool answers_a_tool(FakeDialect d, const Json& body) {
  if (d == FakeDialect::kGemini) {
    const Json& last = body["contents"].back();
    return last["parts"][0].contains("functionResponse");
  }
  const Json& last = body["messages"].back();
  if (d == FakeDialect::kOpenAi) return last.value("role", "") == "tool";
  return last["content"].is_array() && last["content"][0].value("type", "") == "tool_result";
}

Json turn(const std::string& text, const std::string& id, Json extra = Json::array()) {
  Json messages = Json::array({{{"role", "user"}, {"content", text}, {"id", id}}});
  for (auto& m : extra) messages.push_back(m);
  return call("send_chat_message_with_tools_stream",
              {{"req", {{"agentname", "ivra"}, {"session_id", "chat-flow"}, {"messages", messages},
                        {"tools", Json::array({{{"name", "read_file"}, {"description", "Reads a file"},
                                                {"parameters", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}}}})}}},
               {"onStream", true}});
}

// What the page does when a tool loop ends: it stores the final answer with its usage.
Json stored_answer(const std::string& text) {
  return call("persist_assistant_message", {{"req", {{"session_id", "chat-flow"}, {"content", text},
                                                     {"prompt_tokens", 11}, {"completion_tokens", 7}}}});
}

TEST(StreamTurnFlow, ToolLoopAndQuickTurnsThroughTheRunnerInEachDialect) {
  ASSERT_TRUE(quillmere::testing::qm_invoke_lists({"send_chat_message_with_tools_stream", "cancel_chat_session"}));
  struct Case {
    const char* provider;
    FakeDialect dialect;
    const char* model;
    const char* call_id;
  };
  for (const Case& c : {Case{"openai", FakeDialect::kOpenAi, "gpt-x", "call_s1"},
                        Case{"anthropic", FakeDialect::kAnthropic, "claude-x", "toolu_1"},
                        Case{"google", FakeDialect::kGemini, "gemini-x", "gemini-tc-0"}}) {
    SCOPED_TRACE(c.provider);
    const std::string key = std::string("key-") + c.provider + "-123456";
    FakeProvider fake(c.dialect, key, [&](const Json& body, const RecordedRequest&) {
      FakeProvider::StreamScript s{{"Let me ", "look."}, "", "{}", 10ms};
      if (answers_a_tool(c.dialect, body)) {
        s.pieces = {"It holds ", "two lines."};
      } else if (body.dump().find("list files") != std::string::npos && body.dump().find("next") == std::string::npos) {
        s.tool_name = "read_file";
        s.tool_args = R"({"path":"notes.txt"})";
      } else {
        s.pieces = {"Fine."};
      }
      return c.dialect == FakeDialect::kOpenAi      ? FakeProvider::openai_stream(s)
             : c.dialect == FakeDialect::kAnthropic ? FakeProvider::anthropic_stream(s)
                                                    : FakeProvider::gemini_stream(s);
    });
    quillmere::testing::TempDataDir dir;
    const Json tool_step = Json::array(
        {{{"role", "assistant"}, {"content", "Let me look."},
          {"tool_calls", Json::array({{{"id", c.call_id}, {"type", "function"},
                                       {"function", {{"name", "read_file"}, {"arguments", R"({"path":"notes.txt"})"}}}}})}},
         {{"role", "tool"}, {"tool_call_id", c.call_id}, {"content", "line one\nline two"}}});
    auto ran = quillmere::testing::run_qm_invoke(
        dir.root(),
        {
            call("initialize_instance"),
            call("complete_onboarding", {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}}),
            call("save_provider_config", {{"input", {{"provider_id", c.provider}, {"label", c.provider},
                                                     {"base_url", fake.base_url()}, {"models", {c.model}}}}}),
            call("set_provider_api_key", {{"input", {{"provider_id", c.provider}, {"api_key", key}}}}),
            call("assign_model_to_agent", {{"input", {{"agentname", "ivra"}, {"provider_id", c.provider}, {"model", c.model}}}}),
            turn("list files", "u1"),
            turn("list files", "u1", tool_step),
            stored_answer("It holds two lines."),
            turn("next one", "u2"),
            stored_answer("Fine."),
            turn("next two", "u3"),
            stored_answer("Fine."),
            turn("next three", "u4"),
            stored_answer("Fine."),
        });
    ASSERT_EQ(ran.status, 0);
    ASSERT_EQ(ran.answers.size(), 14u);
    for (std::size_t i = 0; i < ran.answers.size(); ++i) ASSERT_TRUE(ran.answers[i].contains("ok")) << i << ": " << ran.answers[i].dump();
    for (std::size_t i : {5u, 6u, 8u, 10u, 12u}) ASSERT_EQ(ran.answers[i]["ok"]["ok"], true) << ran.answers[i].dump();

    // The first turn asks for the tool.
    const Json first = ran.answers[5]["ok"]["data"];
    EXPECT_EQ(first["needs_tool_response"], true);
    ASSERT_EQ(first["tool_calls"].size(), 1u);
    EXPECT_EQ(first["tool_calls"][0]["id"], c.call_id);
    EXPECT_EQ(first["tool_calls"][0]["arguments"], (Json{{"path", "notes.txt"}}));
    EXPECT_EQ(first["content"], "Let me look.");
    EXPECT_EQ(first["usage"]["prompt_tokens"], 11);
    EXPECT_EQ(first["provider_id"], c.provider);
    EXPECT_EQ(first["session_label"].get<std::string>().empty(), false);
    // The second carries the result and ends the loop.
    const Json second = ran.answers[6]["ok"]["data"];
    EXPECT_EQ(second["needs_tool_response"], false);
    EXPECT_EQ(second["content"], "It holds two lines.");
    EXPECT_EQ(second["stream_terminated"], "done");
    const auto bodies = fake.bodies();
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_TRUE(answers_a_tool(c.dialect, bodies[1])) << bodies[1].dump();
    // The stored user message is not sent twice: one user text in the second request.
    const std::string second_body = bodies[1].dump();
    EXPECT_EQ(second_body.find("list files"), second_body.rfind("list files")) << second_body;

    // The deltas of the first call, in order, on its channel.
    std::map<std::int64_t, std::vector<Json>> channels;
    for (const auto& line : ran.stderr_lines)
      if (line.is_object() && line.contains("channel")) channels[line["channel"].get<std::int64_t>()].push_back(line["message"]);
    ASSERT_EQ(channels.size(), 5u);
    std::vector<std::string> kinds;
    for (const auto& d : channels.begin()->second) kinds.push_back(d["kind"]);
    const auto at = [&](const std::string& k) { return std::find(kinds.begin(), kinds.end(), k) - kinds.begin(); };
    EXPECT_LT(at("text"), at("tool_call_start"));
    EXPECT_LT(at("tool_call_start"), at("tool_call_delta"));
    EXPECT_LT(at("tool_call_delta"), at("tool_call_end"));
    EXPECT_EQ(kinds.back(), "turn_done");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "turn_done"), 1);
    EXPECT_EQ(channels.begin()->second[at("text")]["content"], "Let me ");

    // A new start: the totals of the five quick turns, each turn's usage counted once although
    // the page stored every final answer with its usage.
    auto later = quillmere::testing::run_qm_invoke(
        dir.root(), {call("login", {{"password", "pw-1"}}), call("get_session_usage", {{"req", {{"session_id", "chat-flow"}}}}),
                     call("load_chat_session", {{"req", {{"session_id", "chat-flow"}}}})});
    ASSERT_EQ(later.answers.size(), 3u);
    const Json usage = later.answers[1]["ok"]["data"];
    EXPECT_EQ(usage["total_prompt_tokens"], 5 * 11) << usage.dump();
    EXPECT_EQ(usage["total_completion_tokens"], 5 * 7) << usage.dump();
    // Each turn counts its request messages and its answer: 1+1, 3+1, then 1+1 three times.
    EXPECT_EQ(usage["message_count"], 2 + 4 + 2 * 3) << usage.dump();
    const Json messages = later.answers[2]["ok"]["data"]["messages"];
    std::vector<std::string> roles, texts;
    for (const auto& m : messages) {
      roles.push_back(m["role"]);
      texts.push_back(m["content"]);
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "user", "assistant", "user", "assistant", "user", "assistant"}))
        << messages.dump();
    EXPECT_EQ(texts[0], "list files");
    EXPECT_EQ(texts[1], "It holds two lines.");
    EXPECT_EQ(messages[1]["usage"]["completion_tokens"], 7);
  }
}

}  // namespace
}  // namespace quillmere::stream_turn
