// A chat through the headless command runner, as the window runs it: an onboarded instance
// points the OpenAI provider at the loopback stand-in, stores its key and assigns a model; then
// a tool turn asks for a call, the continuation with its result gets the answer, a plain turn
// follows in the same session, and the session holds what each command stores.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_providers.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::chat_turn {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;

using quillmere::testing::call;

// The set-up every flow starts from: an onboarded instance whose OpenAI provider points at `fake`
// with `key` stored, and `model` assigned to the agent ivra.
constexpr std::size_t kSetupCalls = 5;

// One runner start over the set-up and then `turns`; the first kSetupCalls answers are the
// set-up's and each must have succeeded.
quillmere::testing::QmInvokeRun run_onboarded(const quillmere::testing::TempDataDir& dir, const FakeProvider& fake,
                                              const std::string& key, const std::string& model, std::vector<Json> turns) {
  std::vector<Json> calls = {
      call("initialize_instance"),
      call("complete_onboarding", {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}}),
      call("save_provider_config", {{"input", {{"provider_id", "openai"}, {"label", "OpenAI"},
                                               {"base_url", fake.base_url()}, {"models", {model}}}}}),
      call("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", key}}}}),
      call("assign_model_to_agent", {{"input", {{"agentname", "ivra"}, {"provider_id", "openai"}, {"model", model}}}}),
  };
  calls.insert(calls.end(), std::make_move_iterator(turns.begin()), std::make_move_iterator(turns.end()));
  auto ran = quillmere::testing::run_qm_invoke(dir.root(), calls);
  for (std::size_t i = 0; i < kSetupCalls && i < ran.answers.size(); ++i)
    EXPECT_TRUE(ran.answers[i].contains("ok")) << "set-up call " << i << ": " << ran.answers[i].dump();
  return ran;
}

TEST(ChatFlow, ToolTurnContinuationAndPlainTurnThroughTheRunner) {
  ASSERT_TRUE(quillmere::testing::qm_invoke_lists({"send_chat_message", "send_chat_message_with_tools"}));
  quillmere::testing::TempDataDir dir;
  const std::string key = "sk-flow-0123456789";
  FakeProvider fake(FakeDialect::kOpenAi, key, [](const Json& body, const RecordedRequest&) {
    const Json& last = body["messages"].back();
    if (last["role"] == "tool") return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "It holds a.txt."}});
    if (last["content"] == "Thanks") return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "You're welcome."}});
    return FakeProvider::openai_answer(
        Json::parse(R"({"role":"assistant","content":"Let me look.","tool_calls":[{"id":"call_7","type":"function",
            "function":{"name":"list_dir","arguments":"{\"path\":\"docs\"}"}}]})"),
        "tool_calls");
  });
  const Json tools = Json::parse(R"([{"name":"list_dir","description":"Lists a folder",
      "parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}])");
  const Json assistant_call = Json::parse(R"({"role":"assistant","content":"Let me look.","tool_calls":[{"id":"call_7",
      "type":"function","function":{"name":"list_dir","arguments":"{\"path\":\"docs\"}"}}]})");
  auto ran = run_onboarded(dir, fake, key, "gpt-test", {
      call("send_chat_message_with_tools",
           {{"req", {{"agentname", "ivra"}, {"session_id", "chat-flow"}, {"tools", tools},
                     {"messages", Json::array({{{"role", "user"}, {"content", "What is in docs?"}, {"id", "u-1"}}})}}}}),
      call("send_chat_message_with_tools",
           {{"req", {{"agentname", "ivra"}, {"session_id", "chat-flow"}, {"tools", tools},
                     {"messages", Json::array({assistant_call, {{"role", "tool"}, {"tool_call_id", "call_7"}, {"content", "a.txt"}}})}}}}),
      call("persist_assistant_message",
           {{"req", {{"session_id", "chat-flow"}, {"content", "It holds a.txt."}}}}),
      call("send_chat_message", {{"req", {{"agentname", "ivra"}, {"session_id", "chat-flow"}, {"message", "Thanks"}}}}),
      call("load_chat_session", {{"req", {{"session_id", "chat-flow"}}}}),
      call("send_chat_message", {{"req", {{"agentname", "ivra"}, {"session_id", "../../x"}, {"message", "hi"}}}}),
  });
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), 11u);

  const Json asked = ran.answers[5]["ok"];
  ASSERT_EQ(asked["ok"], true) << asked.dump();
  EXPECT_EQ(asked["data"]["needs_tool_response"], true);
  EXPECT_EQ(asked["data"]["content"], "Let me look.");
  EXPECT_EQ(asked["data"]["tool_calls"][0]["arguments"], Json({{"path", "docs"}}));
  EXPECT_EQ(asked["data"]["provider_id"], "openai");

  const Json answered = ran.answers[6]["ok"];
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  EXPECT_EQ(answered["data"]["content"], "It holds a.txt.");
  EXPECT_EQ(answered["data"]["needs_tool_response"], false);
  EXPECT_EQ(answered["data"]["usage"]["prompt_tokens"], 11);

  const Json plain = ran.answers[8]["ok"];
  ASSERT_EQ(plain["ok"], true) << plain.dump();
  EXPECT_EQ(plain["data"]["assistant_message"]["content"], "You're welcome.");
  EXPECT_EQ(plain["data"]["session_label"], "What is in docs?");

  const Json loaded = ran.answers[9]["ok"];
  ASSERT_EQ(loaded["ok"], true) << loaded.dump();
  std::vector<std::string> roles;
  for (const auto& m : loaded["data"]["messages"]) roles.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
  EXPECT_EQ(roles, (std::vector<std::string>{"user:What is in docs?", "assistant:It holds a.txt.", "user:Thanks",
                                             "assistant:You're welcome."}));
  EXPECT_EQ(loaded["data"]["total_prompt_tokens"], 33);
  EXPECT_EQ(loaded["data"]["total_completion_tokens"], 21);

  const Json refused = ran.answers[10]["ok"];
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "VALIDATION_ERROR");
  EXPECT_EQ(refused["error"]["details"], Json({{"field", "session_id"}}));

  // The provider saw the key in its header and nowhere in what the runner printed.
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + key);
  for (const auto& line : ran.stderr_lines) EXPECT_EQ(line.dump().find(key), std::string::npos) << line.dump();
  for (const auto& a : ran.answers) EXPECT_EQ(a.dump().find(key), std::string::npos) << a.dump();
}

// A turn with a model the shipped catalogue prices: the answer's cost and the session's total come
// from the catalogue's prices (GPT-5: 1.25 and 10 per million prompt and completion tokens).
TEST(ChatFlow, CostsComeFromTheModelCatalogue) {
  quillmere::testing::TempDataDir dir;
  const std::string key = "sk-cost-0123456789";
  FakeProvider fake(FakeDialect::kOpenAi, key, [](const Json&, const RecordedRequest&) {
    return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "Priced."}});
  });
  auto ran = run_onboarded(dir, fake, key, "gpt-5", {
      call("send_chat_message", {{"req", {{"agentname", "ivra"}, {"session_id", "chat-cost"}, {"message", "One"}}}}),
      call("send_chat_message", {{"req", {{"agentname", "ivra"}, {"session_id", "chat-cost"}, {"message", "Two"}}}}),
      call("load_chat_session", {{"req", {{"session_id", "chat-cost"}}}}),
  });
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), 8u);
  const double one = 11 * 1.25 / 1e6 + 7 * 10.0 / 1e6;
  for (std::size_t i : {5u, 6u}) {
    const Json answer = ran.answers[i]["ok"];
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_DOUBLE_EQ(answer["data"]["estimated_cost"]["total_cost"].get<double>(), one) << answer.dump();
  }
  const Json loaded = ran.answers[7]["ok"];
  ASSERT_EQ(loaded["ok"], true) << loaded.dump();
  EXPECT_NEAR(loaded["data"]["total_estimated_cost"].get<double>(), 2 * one, 1e-12) << loaded.dump();
}

// A model the catalogue lists as taking images gets an attached picture as a native image block,
// not the note that stands in for models nothing is known about.
TEST(ChatFlow, AnImageReachesAModelThatTakesImagesNatively) {
  quillmere::testing::TempDataDir dir;
  const std::string key = "sk-img-0123456789";
  FakeProvider fake(FakeDialect::kOpenAi, key, [](const Json&, const RecordedRequest&) {
    return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "A picture."}});
  });
  const Json picture = {{"filename", "pic.png"}, {"file_type", "image"}, {"content", "iVBORw0KGgo="}, {"mime_type", "image/png"}};
  auto ran = run_onboarded(dir, fake, key, "gpt-5", {
      call("send_chat_message", {{"req", {{"agentname", "ivra"}, {"session_id", "chat-img"}, {"message", "What is it?"},
                                          {"attached_files", Json::array({picture})}}}}),
  });
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), 6u);
  ASSERT_EQ(ran.answers[5]["ok"]["ok"], true) << ran.answers[5].dump();
  const auto bodies = fake.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const Json content = bodies[0]["messages"].back()["content"];
  ASSERT_TRUE(content.is_array()) << content.dump();
  bool image = false;
  for (const Json& part : content)
    if (part.value("type", "") == "image_url") image = true;
  EXPECT_TRUE(image) << content.dump();
  EXPECT_EQ(content.dump().find("[Image attached"), std::string::npos) << content.dump();
}

}  // namespace
}  // namespace quillmere::chat_turn
