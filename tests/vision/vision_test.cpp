// The vision plugin against a loopback OpenAI-compatible provider: its parameters, the request it
// sends, its errors, the dispatcher's road and the analysis of an attached image in a chat turn.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <mutex>

#include "agents/test_vault.h"
#include "chat_turn/attachment_services.h"
#include "codec/nlohmann_bridge.h"
#include "crypto/base64.h"
#include "plugins/dispatcher.h"
#include "providers/provider_commands.h"
#include "support/fake_providers.h"
#include "support/temp_dir.h"
#include "vision/plugin.h"
#include "vision/tools.h"

namespace quillmere::vision {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Used both as the parameter and as the URL expected in the request, which shows that the media is
// forwarded unchanged.
constexpr const char* kImage = "data:image/png;base64,iVBORw0K";

// Every test gets a fresh data folder, a vault and a loopback provider saved as "acme". No key is
// stored at first, so a test that wants its calls to reach the provider has to call store_key().
class Vision : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base URL comes from the running provider_, which exists by now because members are built
    // before SetUp.
    ASSERT_TRUE(providers::save_provider_config({.provider_id = "acme", .label = "Acme", .base_url = provider_.base_url()}));
  }
  // The key has to equal the one provider_ was built with, which is also the bearer token the
  // tests expect.
  void store_key() { ASSERT_TRUE(providers::set_provider_api_key({.provider_id = "acme", .api_key = "vk-1"})); }
  // Replaces the reply for all later requests, not just the next one. The lock pairs with the one
  // in the provider's handler, which copies reply_ while serving a request.
  void answer(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // The user message of the last request: its content list.
  Json last_user_content() const {
    const auto bodies = provider_.bodies();
    // With no request recorded this gives JSON null, so a comparison fails cleanly where back() on
    // an empty list would be undefined.
    if (bodies.empty()) return nullptr;
    for (const Json& m : bodies.back()["messages"])
      if (m["role"] == "user") return m["content"];
    return nullptr;
  }

  quillmere::testing::TempDataDir dir_;
  agents::testing::TestVault vault_{9};
  std::mutex mutex_;
  Reply reply_ = FakeProvider::openai_answer({{"role", "assistant"}, {"content", "A red square."}});
  // Declared last because its handler uses mutex_ and reply_ through this: they are built before
  // the provider and outlive it.
  FakeProvider provider_{FakeDialect::kOpenAi, "vk-1", [this](const Json&, const RecordedRequest&) {
                           std::lock_guard lock(mutex_);
                           return reply_;
                         }};
};

TEST(VisionDescription, ThreeReadToolsInOrder) {
  const plugins::PluginInfo info = plugin_info();
  EXPECT_EQ(info.id, "vision");
  EXPECT_EQ(info.name, "Vision");
  EXPECT_EQ(info.version, "1.0.0");
  // An ASSERT, because the code below indexes the first three tools and would read past the end of
  // a shorter list.
  ASSERT_EQ(info.tools.size(), 3u);
  const char* names[] = {"analyze_image", "analyze_video", "extract_text"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info.tools[i].name, names[i]);
    EXPECT_EQ(info.tools[i].category, plugins::ToolCategory::Read);
    EXPECT_FALSE(info.tools[i].requires_approval);
    EXPECT_EQ(info.tools[i].required_access, "read_only");
    EXPECT_FALSE(info.tools[i].takes_workspace_root);
  }
  EXPECT_EQ(info.tools[2].description, "Extract text from an image (OCR)");
}

// Parameters are checked before anything is looked up or sent: the first missing one, in the
// order media, provider, model, is the error; an empty or non-string value counts as missing.
TEST_F(Vision, MissingParametersAreNamedInOrderAndNothingIsSent) {
  // With the key in place, a call can fail only because of its parameters, and a request sent too
  // early would reach the provider and be recorded.
  store_key();
  struct Case {
    const char* tool;
    const char* params;
    const char* error;
  };
  // The second row lacks both image_data and provider_id and names only image_data. image_data
  // does not stand in for video_data, and a parameter value that is an array instead of an object
  // counts as having nothing set. The last row has complete parameters, so only the tool's name
  // can be at fault.
  const Case cases[] = {
      {"analyze_image", "{}", "image_data is required (base64 data URL)"},
      {"analyze_image", R"({"model_id":"m"})", "image_data is required (base64 data URL)"},
      {"analyze_image", R"({"image_data":"","provider_id":"acme","model_id":"m"})",
       "image_data is required (base64 data URL)"},
      {"extract_text", R"({"image_data":5,"provider_id":"acme","model_id":"m"})",
       "image_data is required (base64 data URL)"},
      {"analyze_video", R"({"image_data":"x","provider_id":"acme","model_id":"m"})",
       "video_data is required (base64 data URL)"},
      {"analyze_image", R"({"image_data":"x","model_id":"m"})", "provider_id is required"},
      {"analyze_video", R"({"video_data":"x","provider_id":null,"model_id":"m"})", "provider_id is required"},
      {"extract_text", R"({"image_data":"x","provider_id":"acme","model_id":""})", "model_id is required"},
      {"analyze_image", "[]", "image_data is required (base64 data URL)"},
      {"describe", R"({"image_data":"x","provider_id":"acme","model_id":"m"})", "Unknown tool: describe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.params);
    // The category comes back next to the result, so it is known for a failed call too, even for a
    // tool that does not exist.
    auto [category, result] = execute_tool(c.tool, Json::parse(c.params));
    EXPECT_EQ(category, plugins::ToolCategory::Read);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // Checked once after the loop, which covers all the cases together.
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(Vision, EachToolSendsItsPromptAndMediaPartAndAnswersTheReply) {
  store_key();
  struct Case {
    const char* tool;
    Json params;
    const char* prompt;
    Json part;
  };
  // The part's type is also the key of the object that holds the URL; the video row follows the
  // same shape with video_url.
  const Json image_part = {{"type", "image_url"}, {"image_url", {{"url", kImage}}}};
  const Case cases[] = {
      {"analyze_image", {{"image_data", kImage}, {"provider_id", "acme"}, {"model_id", "seer-1"}},
       "Describe this image in detail.", image_part},
      // An empty prompt is no prompt: the default applies.
      {"analyze_image", {{"image_data", kImage}, {"provider_id", "acme"}, {"model_id", "seer-1"}, {"prompt", ""}},
       "Describe this image in detail.", image_part},
      {"analyze_image", {{"image_data", kImage}, {"provider_id", "acme"}, {"model_id", "seer-1"}, {"prompt", "Count."}},
       "Count.", image_part},
      {"analyze_video", {{"video_data", "data:video/mp4;base64,AAAA"}, {"provider_id", "acme"}, {"model_id", "seer-1"}},
       "Describe this video in detail.",
       {{"type", "video_url"}, {"video_url", {{"url", "data:video/mp4;base64,AAAA"}}}}},
      // The reading of text keeps its own prompt whatever the call asks.
      {"extract_text",
       {{"image_data", kImage}, {"provider_id", "acme"}, {"model_id", "seer-1"}, {"prompt", "Write a poem."}},
       "Extract all text visible in this image. Return only the extracted text, no commentary.", image_part},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.params.dump());
    auto [category, result] = execute_tool(c.tool, c.params);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Json{{"description", "A red square."}}));
    // Each case sends one request, so the last body belongs to the call just made.
    const Json body = provider_.bodies().back();
    EXPECT_EQ(body["model"], "seer-1");
    EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "You are a vision analysis assistant."}}));
    // The whole list is compared: exactly two parts, the prompt first and the media after it.
    EXPECT_EQ(last_user_content(), (Json::array({{{"type", "text"}, {"text", c.prompt}}, c.part})));
    EXPECT_EQ(provider_.requests().back().header("authorization"), "Bearer vk-1");
  }
}

TEST_F(Vision, LookupKeyAndProviderFailuresAreTold) {
  // Complete parameters, shared by the steps below, so each failure comes from the key, the
  // provider's id or the provider's answer.
  const Json params = {{"image_data", kImage}, {"provider_id", "acme"}, {"model_id", "m"}};
  // No key stored: the Settings text, and nothing leaves the machine.
  auto no_key = analyze_image(params);
  ASSERT_FALSE(no_key);
  // The bytes E2 86 92 are the arrow in UTF-8.
  EXPECT_EQ(no_key.error(), "API key for provider 'acme' not configured. Add it in Settings \xE2\x86\x92 Integrations.");
  // A locked vault reads the same way, without the store's own words.
  store_key();
  // The key is stored before the vault is locked, so what fails here is reading it, not its
  // absence.
  vault_.lock();
  EXPECT_EQ(analyze_image(params).error(), no_key.error());
  // The steps below need the key again; while locked they could stop at the same key error.
  vault_.unlock();
  // Has to be checked here, since the refusal tested at the end does send a request.
  EXPECT_TRUE(provider_.requests().empty());

  Json unknown = params;
  unknown["provider_id"] = "nope";
  // The text has two layers: the plugin's prefix and, after it, the provider lookup's own error
  // with the id.
  EXPECT_EQ(analyze_image(unknown).error(), "Provider not found: Unknown provider_id: nope");

  // The provider's refusal comes back as the chat engine words it.
  answer(Reply::json(400, R"({"error":{"message":"image too large"}})"));
  auto refused = analyze_image(params);
  ASSERT_FALSE(refused);
  // The status opens the error and the provider's own message has to appear somewhere in it, so
  // the user learns the cause as well as the code.
  EXPECT_TRUE(refused.error().starts_with("Provider HTTP 400")) << refused.error();
  EXPECT_NE(refused.error().find("image too large"), std::string::npos) << refused.error();
}

TEST_F(Vision, TheDispatcherRunsTheToolsByPluginId) {
  store_key();
  // The registry is shared by the whole process, so the plugin is taken out again at the end. The
  // checks in between are EXPECTs, which do not leave the test early and so cannot skip that.
  plugins::plugin_registry().add(plugin());
  const Json params = {{"image_data", kImage}, {"provider_id", "acme"}, {"model_id", "m"}};
  plugins::ToolCall call{.id = "c1", .plugin_id = "vision", .tool_name = "extract_text",
                         .parameters = codec::from_json(params)};
  plugins::ToolResult ok = plugins::dispatch_tool_call(nullptr, call);
  EXPECT_TRUE(ok.success) << ok.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(ok.result), (Json{{"description", "A red square."}}));
  // The plugin is found but the tool is not, so the error is the one execute_tool gives for an
  // unknown name.
  call.tool_name = "ocr";
  plugins::ToolResult unknown = plugins::dispatch_tool_call(nullptr, call);
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(unknown.error, "Unknown tool: ocr");
  EXPECT_EQ(unknown.category, plugins::ToolCategory::Read);
  plugins::plugin_registry().remove("vision");
}

// A chat turn whose model cannot take images or videos hands an attached one to the agent's vision
// binding; the description joins the user's text, a failed analysis becomes a note.
TEST_F(Vision, AttachedMediaIsAnalysedForATextOnlyModel) {
  store_key();
  // turn_media takes no analyzer argument; it reaches the plugin through this process-wide hook,
  // which is cleared at the end of the test.
  chat_turn::set_vision_analyzer(&analyze_attachment);
  agents::AgentPluginBindings bindings;
  agents::PluginBinding vision{.plugin_id = "vision"};
  // The analysis model is named by the binding and is independent of the chat's model.
  vision.capabilities.push_back({.id = "image-vision", .provider_id = "acme", .model_id = "seer-1"});
  bindings.bindings.push_back(vision);
  const std::vector<ivra_chat::AttachedFilePayload> files = {
      {.filename = "shot.png", .file_type = "image", .content = crypto::base64_encode("px"), .mime_type = "image/png"}};

  // Default ModelInputs describe a model that takes neither images nor videos, which is what sends
  // the file to the analyzer.
  auto media = chat_turn::turn_media(files, "acme", attachments::ModelInputs{}, bindings, "What is this?");
  ASSERT_TRUE(media);
  // No media blocks remain: all that the chat's model gets is text.
  EXPECT_FALSE(media->blocks);
  EXPECT_NE(media->user_text.find("[Image analysis]: shot.png\nA red square."), std::string::npos) << media->user_text;
  EXPECT_NE(media->user_text.find("What is this?"), std::string::npos);
  // The attachment holds bare base64 and a separate MIME type, which are joined into a data URL:
  // "px" gives data:image/png;base64,cHg=.
  EXPECT_EQ(last_user_content()[1]["image_url"]["url"], "data:image/png;base64," + crypto::base64_encode("px"));
  // The user's question stays in the chat turn; the analysis model gets the default prompt.
  EXPECT_EQ(last_user_content()[0]["text"], "Describe this image in detail.");

  answer(Reply::json(500, R"({"error":"down"})"));
  auto failed = chat_turn::turn_media(files, "acme", attachments::ModelInputs{}, bindings, "Again?");
  // The turn itself still succeeds when the analysis fails; the failure shows only as a note in
  // the text.
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->user_text.find("[Image analysis failed for shot.png: Provider HTTP 500"), std::string::npos)
      << failed->user_text;

  // A video goes to the video model of the binding, as a video part with the video prompt.
  answer(FakeProvider::openai_answer({{"role", "assistant"}, {"content", "A ball rolls."}}));
  // push_back copied the binding, so the new capability has to go into the stored element;
  // changing the local variable would have no effect. Both capabilities are now present, and the
  // kind of file picks the model.
  bindings.bindings[0].capabilities.push_back({.id = "video-vision", .provider_id = "acme", .model_id = "seer-video"});
  const std::vector<ivra_chat::AttachedFilePayload> clip = {
      {.filename = "clip.mp4", .file_type = "video", .content = crypto::base64_encode("mv"), .mime_type = "video/mp4"}};
  auto video = chat_turn::turn_media(clip, "acme", attachments::ModelInputs{}, bindings, "And this?");
  ASSERT_TRUE(video);
  EXPECT_NE(video->user_text.find("[Video analysis]\nA ball rolls."), std::string::npos) << video->user_text;
  EXPECT_EQ(provider_.bodies().back()["model"], "seer-video");
  EXPECT_EQ(last_user_content(),
            (Json::array({{{"type", "text"}, {"text", "Describe this video in detail."}},
                          {{"type", "video_url"}, {"video_url", {{"url", "data:video/mp4;base64," + crypto::base64_encode("mv")}}}}})));
  chat_turn::set_vision_analyzer(nullptr);
}

}  // namespace
}  // namespace quillmere::vision
