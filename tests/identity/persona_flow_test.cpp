// A persona written into a new agent's identity document reaches the model: the loopback
// provider's captured request holds it in the system prompt, beside the agent's bond and the
// current time, and the session bootstrap gives the same block.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_providers.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::identity {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using namespace std::chrono_literals;

using quillmere::testing::call;

// The calls run in order in one run against one data directory, and an answer has the same index
// as its call. What the model received is then read from the fake provider's record, not from the
// chat answer.
TEST(PersonaFlow, TheIdentityDocumentReachesTheSystemPromptOfAChatTurn) {
  // The fake provider and the set_provider_api_key call have to agree on this key, so both use the
  // one variable.
  const std::string key = "key-openai-persona-1";
  // The handler ignores the request and streams a fixed reply, since the test looks at the request
  // and not at the answer. The fake must exist before the calls are built, because its base_url
  // goes into the provider config.
  FakeProvider fake(FakeDialect::kOpenAi, key, [](const Json&, const RecordedRequest&) {
    return FakeProvider::openai_stream(FakeProvider::StreamScript{{"Ahoy."}, "", "{}", 1ms});
  });
  quillmere::testing::TempDataDir dir;
  // The text is saved with an added line break but searched for without it, because reading a
  // document trims it.
  const std::string persona = "You are Marlow, a retired lighthouse keeper who speaks in short, salty sentences.";
  const Json approval = {{"approved_by", "user"}, {"approved_at", "2026-12-31T10:00:00Z"}};
  // The order matters: the instance and the account come first, the agent before its document and
  // bond, and the provider, its key and the model assignment before the chat turn that needs all
  // three. The bootstrap comes last and sees the same saved files.
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(),
      {call("initialize_instance"),
       call("complete_onboarding", {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}}),
       call("create_agent", {{"input", {{"agentname", "marlow"}, {"display_name", "Marlow"}}}}),
       call("ivra_save_identity_document",
            {{"req", {{"target_kind", "agent"}, {"target_id", "marlow"}, {"scope", "core"}, {"file_slug", "identity"},
                      {"md_text", persona + "\n"}, {"reason", "first persona"}, {"approval", approval}}}}),
       call("save_user_bond", {{"req", {{"agentname", "marlow"}, {"md_text", "Ada visits every Sunday."}}}}),
       call("save_provider_config",
            {{"input", {{"provider_id", "openai"}, {"label", "OpenAI"}, {"base_url", fake.base_url()}, {"models", {"gpt-x"}}}}}),
       call("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", key}}}}),
       call("assign_model_to_agent", {{"input", {{"agentname", "marlow"}, {"provider_id", "openai"}, {"model", "gpt-x"}}}}),
       call("send_chat_message_with_tools_stream",
            {{"req", {{"agentname", "marlow"}, {"session_id", "persona"},
                      {"messages", Json::array({{{"role", "user"}, {"content", "who are you?"}, {"id", "u1"}}})},
                      {"tools", Json::array()}}},
             {"onStream", true}}),
       call("build_agent_session_bootstrap", {{"input", {{"agentname", " marlow "}}}})});
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), 10u);
  // Indexes 2 to 8 run from create_agent to the chat turn. Stopping here names the step that
  // failed, instead of leaving a puzzling miss in the prompt checks.
  for (std::size_t i = 2; i < 9; ++i) ASSERT_FALSE(ran.answers[i].contains("err")) << i << ran.answers[i].dump();
  // This command reports a refusal inside its "ok" payload, so the absence of "err" does not prove
  // that the document was saved.
  ASSERT_EQ(ran.answers[3]["ok"]["ok"], true) << ran.answers[3].dump();

  const auto bodies = fake.bodies();
  // One turn without tools makes one request, which also leaves no doubt about which body is
  // examined.
  ASSERT_EQ(bodies.size(), 1u);
  const Json& sent = bodies[0]["messages"];
  ASSERT_EQ(sent[0]["role"], "system");
  const std::string system = sent[0]["content"];
  EXPECT_NE(system.find(persona), std::string::npos) << system;
  // Searching for the heading together with the text shows that the bond stands under its own
  // scope label.
  EXPECT_NE(system.find("## [SCOPE: USER_AGENT_OVERRIDE]\n\nAda visits every Sunday."), std::string::npos);
  // The label alone is checked, because the time after it changes from run to run.
  EXPECT_NE(system.find("Current date and time (local): "), std::string::npos);

  const Json& boot = ran.answers[9]["ok"];
  ASSERT_EQ(boot["ok"], true) << boot.dump();
  // The agent name was sent as " marlow "; the answer holds the trimmed form.
  EXPECT_EQ(boot["data"]["agent_id"], "marlow");
  // The persona leads the block; the template's other documents follow it.
  EXPECT_TRUE(boot["data"]["policy"]["core_identity_md"].get<std::string>().starts_with(persona + "\n\n"));
  // Label and persona are searched as one string, so nothing may stand between them in the prompt.
  EXPECT_NE(boot["data"]["system_prompt"].get<std::string>().find("[CORE_IDENTITY]\n" + persona), std::string::npos);
}

}  // namespace
}  // namespace quillmere::identity
