// An agent's behavioural rules in its chats, as the window runs them: none in the system prompt
// before a profile is saved, the rules section after.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_providers.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::mind_control {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;

using quillmere::testing::call;

// One run carries nine commands in order and sends the same chat turn before and after the save,
// so the two prompts can be compared for what the profile adds.
TEST(MindControlFlow, TheSavedRulesJoinTheAgentsSystemPrompt) {
  EXPECT_TRUE(quillmere::testing::qm_invoke_lists({"mind_control_load_profile", "mind_control_save_profile"}));
  quillmere::testing::TempDataDir dir;
  const std::string key = "sk-rules-0123456789";
  // The handler gives the same answer to any request; the test looks at the bodies the fake
  // provider records.
  FakeProvider fake(FakeDialect::kOpenAi, key, [](const Json&, const RecordedRequest&) {
    return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "Noted."}});
  });
  // Both turns use one session id, so the second shows that saved rules reach a chat already under
  // way.
  const Json turn = {{"req", {{"agentname", "ivra"}, {"session_id", "chat-rules"}, {"message", "Hello"}}}};
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(),
      {call("initialize_instance"),
       call("complete_onboarding", {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}}),
       call("save_provider_config", {{"input", {{"provider_id", "openai"}, {"label", "OpenAI"},
                                                {"base_url", fake.base_url()}, {"models", {"gpt-x"}}}}}),
       call("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", key}}}}),
       call("assign_model_to_agent", {{"input", {{"agentname", "ivra"}, {"provider_id", "openai"}, {"model", "gpt-x"}}}}),
       call("send_chat_message", turn),
       call("mind_control_save_profile",
            {{"agentId", "ivra"}, {"profile", {{"preset", "Concise"}, {"custom_rules", "Answer in English."}, {"traits", {"calm"}}}}}),
       call("mind_control_load_profile", {{"agentId", "ivra"}}),
       call("send_chat_message", turn)});
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), 9u);
  // Answers 0 to 4 are the setup, 6 is the save and 7 the load. Answers 5 and 8 are the chat
  // turns, which are judged below by what the provider received.
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(ran.answers[i].contains("ok")) << i << ": " << ran.answers[i].dump();
  EXPECT_EQ(ran.answers[6], Json({{"ok", nullptr}}));
  EXPECT_EQ(ran.answers[7]["ok"], Json::parse(R"({"preset":"Concise","custom_rules":"Answer in English.","traits":["calm"]})"));

  const auto bodies = fake.bodies();
  // One request per turn; the assertion also stops the test before the indexing below could run
  // past the end.
  ASSERT_EQ(bodies.size(), 2u);
  const std::string before = bodies[0]["messages"][0]["content"];
  const std::string after = bodies[1]["messages"][0]["content"];
  EXPECT_EQ(before.find("Universal Behavioral Rules"), std::string::npos) << before;
  // The section is searched for as one piece, which fixes its headings, order and blank lines but
  // not its place in the prompt.
  EXPECT_NE(after.find("## Universal Behavioral Rules (Mind Control)\n\nPreset: Concise\n"
                       "Be extremely concise. Short sentences, no filler, get straight to the point.\n\n"
                       "Traits: calm\n\nCustom rules:\nAnswer in English."),
            std::string::npos)
      << after;
}

}  // namespace
}  // namespace quillmere::mind_control
