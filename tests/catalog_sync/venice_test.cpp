#include "catalog_sync/venice.h"

#include <gtest/gtest.h>

#include "fetch_fixture.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::venice {
namespace {

using catalog_sync::testing::ample_time;
using catalog_sync::testing::RoutedProvider;
using quillmere::testing::ScopedEnv;
using V = std::vector<std::string>;

// The type travels in the query string, so every list is a route of its own, and the same strings
// serve as the expected request targets.
std::string list_path(std::string_view type) { return "/api/v1/models?type=" + std::string(type); }

class VeniceList : public ::testing::Test {
 protected:
  VeniceList() {
    // Lists that a test leaves alone succeed with no rows. The first test relies on this when it
    // expects partial to stay unset.
    for (auto type : kTypeWords) provider_.on(list_path(type), 200, R"({"data":[]})");
  }
  // Gives the first row with this id, or null when there is none. The pointer leads into got.rows,
  // so it lasts only as long as got does, and the callers use it without a null check: ask only
  // for ids that the test expects to be present.
  const CatalogModel* row(const FetchedModels& got, std::string_view id) {
    for (const auto& r : got.rows)
      if (r.model_id == id) return &r;
    return nullptr;
  }
  quillmere::testing::TempDataDir dir_;
  // gtest builds a new fixture for each test, so the key is set again and the routes and recorded
  // requests start afresh.
  ScopedEnv key_{"VENICE_API_KEY", "venice-secret"};
  RoutedProvider provider_;
};

TEST_F(VeniceList, NineListsInOrderEachModelTakenOnce) {
  // The entries cover a plain image model, one whose id marks it as an editor, a second known
  // type, an unknown type and an empty id. The last two must give no row.
  provider_.on(list_path("image"), 200, R"({"data":[
    {"id":"flux-dev","type":"image","model_spec":{"name":"Flux"}},
    {"id":"Qwen-Image-EDIT","type":"image"},
    {"id":"up","type":"upscale"},
    {"id":"odd","type":"hologram"},
    {"id":"","type":"image"}]})");
  // Both ids were already met in the image list. flux-dev keeps its first row, and "odd" stays out
  // although its type is a known one here: its first listing used the id up.
  provider_.on(list_path("inpaint"), 200, R"({"data":[
    {"id":"flux-dev","type":"inpaint"},
    {"id":"odd","type":"inpaint"}]})");
  // The voices hold a number among the strings, and one flag is a string instead of a boolean, to
  // show that a value of the wrong type is passed over without spoiling the list.
  provider_.on(list_path("tts"), 200, R"({"data":[
    {"id":"tts-qwen3","type":"tts","model_spec":{"voices":["af_sky",7,"am_adam"],"voice_cloning":false,
      "supportsTopPParam":false,"supportsPromptParam":"yes"}},
    {"id":"tts-kokoro","type":"tts"}]})");
  provider_.on(list_path("text"), 200, R"({"data":[
    {"id":"omni","type":"text","name":"","model_spec":{"name":"Detail Name","description":"all senses",
      "privacy":"private","available_context_tokens":131072,"max_completion_tokens":8192,
      "pricing":{"input":{"usd":0.5,"diem":1},"output":{"usd":0},"cache_input":{"usd":-1}},
      "capabilities":{"supports_vision":true,"supports_audio_input":true,"supports_video_input":true,
        "supports_reasoning":true,"supports_function_calling":true,"supports_web_search":true,
        "supports_response_schema":true,"optimized_for_code":true,"supportsE2EE":true},
      "traits":["function_calling_default"],"uncensored":true}},
    {"id":"coder","type":"llm","model_spec":{"capabilities":{"optimized_for_code":true,"supports_function_calling":true},
      "pricing":{"input":{"usd":0},"output":{"usd":0}}}},
    {"id":"plain","type":"text"},
    {"id":"z-ai-glm-5-3-flash","type":"text","model_spec":{"traits":["most_uncensored"]}}]})");
  provider_.on(list_path("asr"), 200, R"({"data":[{"id":"whisper","type":"asr"}]})");
  provider_.on(list_path("embedding"), 200, R"({"data":[{"id":"emb","type":"embedding"}]})");

  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->partial);
  V want_targets;
  for (auto type : kTypeWords) want_targets.push_back(list_path(type));
  // Comparing the whole sequence proves that each list is asked exactly once and in the order of
  // kTypeWords.
  EXPECT_EQ(provider_.targets(), want_targets);
  for (const auto& r : provider_.requests()) EXPECT_EQ(r.header("authorization"), "Bearer venice-secret");

  V ids;
  for (const auto& r : got->rows) ids.push_back(r.model_id);
  // Fifteen entries become eleven rows: the repeated flux-dev, both "odd" entries and the empty id
  // drop out.
  EXPECT_EQ(ids, (V{"flux-dev", "Qwen-Image-EDIT", "up", "tts-qwen3", "tts-kokoro", "omni", "coder", "plain",
                    "z-ai-glm-5-3-flash", "whisper", "emb"}));

  auto flux = row(*got, "flux-dev");
  EXPECT_EQ(flux->category, "text-to-image");  // from its first listing
  EXPECT_EQ(flux->label, "Flux");
  EXPECT_TRUE(flux->capabilities.empty());
  EXPECT_EQ(flux->company, "Venice AI");
  // The list calls this model a plain image type, just like flux-dev, so the category comes from
  // the "EDIT" in its id, found whatever its case.
  EXPECT_EQ(row(*got, "Qwen-Image-EDIT")->category, "image-to-image");
  EXPECT_EQ(row(*got, "Qwen-Image-EDIT")->input_modalities, (V{"image", "text"}));
  auto up = row(*got, "up");
  EXPECT_EQ(up->category, "image-upscale");
  EXPECT_EQ(up->output_modalities, (V{"image"}));
  EXPECT_EQ(up->capabilities, (V{"streaming"}));

  auto qwen = row(*got, "tts-qwen3");
  ASSERT_TRUE(qwen->tts_constraints);
  // The answer says nothing about temperature, so this value comes from the table. The other voice
  // model gets false from the same source.
  EXPECT_EQ(qwen->tts_constraints->supports_temperature, true);
  EXPECT_EQ(qwen->tts_constraints->supports_top_p, false);   // the answer's own flag
  EXPECT_EQ(qwen->tts_constraints->supports_prompt, true);   // not a boolean: the table's
  EXPECT_EQ(qwen->tts_constraints->supports_voice_cloning, true);  // the key alone counts
  // The 7 between the two names is skipped, so "am_adam" moves up to index 1.
  ASSERT_EQ(qwen->tts_constraints->voices.size(), 2u);
  EXPECT_EQ(qwen->tts_constraints->voices[1].voice_id, "am_adam");
  EXPECT_TRUE(qwen->capabilities.empty());
  auto kokoro = row(*got, "tts-kokoro");
  EXPECT_EQ(kokoro->tts_constraints->supports_temperature, false);
  EXPECT_EQ(kokoro->tts_constraints->supports_voice_cloning, false);

  auto omni = row(*got, "omni");
  EXPECT_EQ(omni->category, "multimodal");
  EXPECT_EQ(omni->label, "omni");  // an empty top-level name hides the model details' name
  EXPECT_EQ(omni->description, "all senses");
  EXPECT_EQ(omni->input_modalities, (V{"audio", "image", "text", "video"}));
  EXPECT_EQ(omni->capabilities, (V{"vision", "audio_input", "video_input", "reasoning", "function_calling",
                                   "web_search", "structured_output", "code", "e2e_encrypted", "uncensored",
                                   "streaming"}));
  EXPECT_EQ(omni->context_window, 131072u);
  EXPECT_EQ(omni->max_output_tokens, 8192u);
  EXPECT_EQ(omni->privacy, "private");
  ASSERT_TRUE(omni->pricing);
  EXPECT_EQ(omni->pricing->input_per_1m_tokens, 0.5);
  // Prices of zero and below are left unset instead of being stored: here 0 for output and -1 for
  // cached input. When no price remains, as for "coder" with two zeros, the row has no pricing at
  // all.
  EXPECT_FALSE(omni->pricing->output_per_1m_tokens);
  EXPECT_FALSE(omni->pricing->cache_input_per_1m_tokens);

  auto coder = row(*got, "coder");
  EXPECT_EQ(coder->category, "code-generation");
  EXPECT_EQ(coder->capabilities, (V{"code", "streaming"}));  // no function_calling without the trait
  EXPECT_FALSE(coder->pricing);
  EXPECT_EQ(row(*got, "plain")->category, "chat");

  auto flash = row(*got, "z-ai-glm-5-3-flash");
  EXPECT_EQ(flash->category, "multimodal");
  EXPECT_EQ(flash->input_modalities, (V{"image", "text"}));
  // Its trait gives "uncensored", but nothing in the answer speaks of vision. That word and the
  // image input follow from the id, and the word is added after "streaming".
  EXPECT_EQ(flash->capabilities, (V{"uncensored", "streaming", "vision"}));

  auto whisper = row(*got, "whisper");
  EXPECT_EQ(whisper->category, "speech-to-text");
  EXPECT_EQ(whisper->input_modalities, (V{"text"}));
  EXPECT_EQ(whisper->output_modalities, (V{"audio"}));
  EXPECT_TRUE(whisper->tts_constraints);
  EXPECT_EQ(row(*got, "emb")->output_modalities, (V{"vector"}));
}

// Three lists are overridden here and the others stay empty successes, so the single row must come
// from the text list.
TEST_F(VeniceList, FailedListsMakeThePartialAndAllFailedIsNoAnswer) {
  provider_.on(list_path("text"), 200, R"({"data":[{"id":"plain","type":"text"}]})");
  provider_.on(list_path("tts"), 500, "{}");
  // The one negative token count makes the whole asr list unreadable, so the entry is not kept
  // with the field left out.
  provider_.on(list_path("asr"), 200, R"({"data":[{"id":"bad","type":"asr","model_spec":{"max_completion_tokens":-1}}]})");
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->rows.size(), 1u);
  ASSERT_TRUE(got->partial);
  EXPECT_NE(got->partial->find("type=tts failed: HTTP 500"), std::string::npos) << *got->partial;
  EXPECT_NE(got->partial->find("type=asr unreadable"), std::string::npos) << *got->partial;
  EXPECT_EQ(got->partial->find("venice-secret"), std::string::npos);

  // Replaces every route on the same provider, so not even an empty list succeeds. The result is
  // then an error and not an empty, partial answer.
  for (auto type : kTypeWords) provider_.on(list_path(type), 503, "{}");
  auto none = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Venice fetch: every model list failed")) << none.error();
}

TEST_F(VeniceList, WithoutAKeyNothingIsSent) {
  // Unsets the variable on top of the fixture's key_. The empty request log below shows that the
  // key is looked up before anything is sent.
  ScopedEnv no_key("VENICE_API_KEY", std::nullopt);
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Venice API key not configured");
  EXPECT_TRUE(provider_.requests().empty());
}

}  // namespace
}  // namespace quillmere::catalog_sync::venice
