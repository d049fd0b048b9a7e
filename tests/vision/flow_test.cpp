// An attached image in a chat, as the window runs it: the agent's model cannot take images, so the
// agent's vision binding hands the image to its analysis model first, and the chat's model gets
// the description in the user's message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_providers.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::vision {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;

using quillmere::testing::call;

TEST(VisionFlow, AnAttachedImageIsDescribedByTheBoundModelBeforeTheTurn) {
  quillmere::testing::TempDataDir dir;
  const std::string key = "sk-vision-0123456789";
  FakeProvider fake(FakeDialect::kOpenAi, key, [](const Json& body, const RecordedRequest&) {
    if (body["messages"][0]["content"] == "You are a vision analysis assistant.")
      return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "A red square on white."}});
    return FakeProvider::openai_answer({{"role", "assistant"}, {"content", "Seen."}});
  });
  const Json picture = {{"filename", "pic.png"}, {"file_type", "image"}, {"content", "iVBORw0KGgo="}, {"mime_type", "image/png"}};
  const Json bindings = {{"bindings", Json::array({{{"plugin_id", "vision"},
                                                    {"enabled", true},
                                                    {"capabilities", Json::array({{{"id", "image-vision"},
                                                                                   {"provider_id", "openai"},
                                                                                   {"model_id", "seer-1"}}})}}})}};
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(),
      {call("initialize_instance"),
       call("complete_onboarding", {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}}),
       call("save_provider_config", {{"input", {{"provider_id", "openai"}, {"label", "OpenAI"},
                                                {"base_url", fake.base_url()}, {"models", {"plain-text-1"}}}}}),
       call("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", key}}}}),
       call("assign_model_to_agent", {{"input", {{"agentname", "ivra"}, {"provider_id", "openai"}, {"model", "plain-text-1"}}}}),
       call("save_agent_plugin_bindings", {{"input", {{"agentname", "ivra"}}}, {"bindings", bindings}}),
       call("send_chat_message", {{"req", {{"agentname", "ivra"}, {"session_id", "chat-look"}, {"message", "What is it?"},
                                           {"attached_files", Json::array({picture})}}}})});
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) ASSERT_TRUE(ran.answers[i].contains("ok")) << i << ": " << ran.answers[i].dump();
  ASSERT_EQ(ran.answers[6]["ok"]["ok"], true) << ran.answers[6].dump();

  const auto bodies = fake.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The analysis: the bound model, the default prompt and the image as given.
  EXPECT_EQ(bodies[0]["model"], "seer-1");
  EXPECT_EQ(bodies[0]["messages"][1]["content"],
            (Json::array({{{"type", "text"}, {"text", "Describe this image in detail."}},
                          {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw0KGgo="}}}}})));
  // The turn: the agent's model with the description in place of the image.
  EXPECT_EQ(bodies[1]["model"], "plain-text-1");
  const std::string sent = bodies[1]["messages"].back()["content"].dump();
  EXPECT_NE(sent.find("[Image analysis]: pic.png\\nA red square on white."), std::string::npos) << sent;
  EXPECT_NE(sent.find("What is it?"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("image_url"), std::string::npos) << sent;
}

}  // namespace
}  // namespace quillmere::vision
