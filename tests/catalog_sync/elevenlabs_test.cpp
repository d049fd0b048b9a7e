/*
 * Checks the ElevenLabs model list: how its entries become rows, and when the API key is used.
 * fetch_models first asks without a key and turns to the key only if that request fails, so the
 * tests count requests and look at their headers. A list that arrives but cannot be read is an
 * error at once, without a second attempt. The fixed speech recognition rows come from a separate
 * function and are tested on their own at the end.
 */
#include "catalog_sync/elevenlabs.h"

#include <gtest/gtest.h>

#include "fetch_fixture.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::elevenlabs {
namespace {

using catalog_sync::testing::ample_time;
using catalog_sync::testing::RoutedProvider;
using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;
using V = std::vector<std::string>;

// Several entries fit more than one category, to show which rule wins: eleven_v3 can do both
// speech and voice conversion, and scribe_music contains two telling words. eleven_SFX_v1 has its
// marker in capitals.
constexpr const char* kList = R"([
  {"model_id":"eleven_v3","name":"Eleven v3","description":"d","can_do_text_to_speech":true,
   "can_do_voice_conversion":true,"languages":[{"language_id":"en","name":"English"}],
   "max_characters_request_subscribed_user":40000,"maximum_text_length_per_request":5000},
  {"model_id":"eleven_sts","can_do_voice_conversion":true,"maximum_text_length_per_request":5000},
  {"model_id":"scribe_music","name":"","description":""},
  {"model_id":"eleven_SFX_v1","name":null},
  {"model_id":"eleven_ttv_v3"},
  {"model_id":"music_v1"},
  {"model_id":"other"},
  {"model_id":"tts_plain","can_do_text_to_speech":true,"languages":[]}])";

class ElevenList : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir dir_;
  RoutedProvider provider_;
};

TEST_F(ElevenList, ThePublicListNeedsNoKey) {
  // The key is set on purpose: only then does the missing header below show that it was held back.
  ScopedEnv key("ELEVENLABS_API_KEY", "xi-secret");
  provider_.on("/v1/models", 200, kList);
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_FALSE(provider_.requests()[0].header("xi-api-key"));  // the key is never sent when not needed

  struct Want {
    std::string id, label, category;
    V in, out, words;
    std::optional<std::uint64_t> output;
  };
  // A missing or null name falls back to the id, but an empty one stays empty, as for
  // scribe_music. Text to speech wins over voice conversion, and "scribe" over "music". The limit
  // for subscribed users is preferred, so eleven_v3 gets 40000 and not 5000, while eleven_sts has
  // only the general limit and gets 5000.
  const std::vector<Want> want = {
      {"eleven_v3", "Eleven v3", "text-to-speech", {"text"}, {"audio"}, {"tts"}, 40000},
      {"eleven_sts", "eleven_sts", "speech-to-speech", {"text"}, {"audio"}, {}, 5000},
      {"scribe_music", "", "speech-to-text", {"audio"}, {"text"}, {}, {}},
      {"eleven_SFX_v1", "eleven_SFX_v1", "sound-effects", {"text"}, {"audio"}, {}, {}},
      {"eleven_ttv_v3", "eleven_ttv_v3", "voice-design", {"text"}, {"audio"}, {}, {}},
      {"music_v1", "music_v1", "music-generation", {"text"}, {"audio"}, {}, {}},
      {"other", "other", "audio-other", {"text"}, {"audio"}, {}, {}},
      {"tts_plain", "tts_plain", "text-to-speech", {"text"}, {"audio"}, {"tts"}, {}},
  };
  ASSERT_EQ(got->rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = got->rows[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(r.model_id, want[i].id);
    EXPECT_EQ(r.company, "ElevenLabs");
    EXPECT_EQ(r.label, want[i].label);
    EXPECT_EQ(r.category, want[i].category);
    EXPECT_EQ(r.input_modalities, want[i].in);
    EXPECT_EQ(r.output_modalities, want[i].out);
    EXPECT_EQ(r.capabilities, want[i].words);
    EXPECT_EQ(r.max_output_tokens, want[i].output);
    // Only the two text-to-speech rows, eleven_v3 and tts_plain, carry speech constraints, so only
    // those may be dereferenced below.
    EXPECT_EQ(r.tts_constraints.has_value(), want[i].category == "text-to-speech");
  }
  EXPECT_EQ(got->rows[0].description, "d");
  // An empty description is treated as absent, unlike the empty name of the same entry.
  EXPECT_FALSE(got->rows[2].description);
  // Language support follows the list in the entry: eleven_v3 names one language, tts_plain has an
  // empty list.
  EXPECT_EQ(got->rows[0].tts_constraints->supports_language, true);
  EXPECT_EQ(got->rows[7].tts_constraints->supports_language, false);
  EXPECT_EQ(got->rows[7].tts_constraints->supports_speed, false);
}

TEST_F(ElevenList, AFailedPublicRequestFallsBackToTheKey) {
  ScopedEnv key("ELEVENLABS_API_KEY", "xi-secret");
  for (int status : {401, 500}) {
    SCOPED_TRACE(status);
    // A new server for each status, so the request count starts at zero and can be checked
    // exactly.
    RoutedProvider provider;
    provider.on("/v1/models", [status](const quillmere::testing::RecordedRequest& r) {
      if (r.header("xi-api-key") == "xi-secret") return Reply::json(200, R"([{"model_id":"keyed"}])");
      return Reply::json(status, "{}");
    });
    auto got = fetch_models(ample_time(), provider.endpoint());
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->rows.size(), 1u);
    EXPECT_EQ(got->rows[0].model_id, "keyed");
    ASSERT_EQ(provider.requests().size(), 2u);
    // The second request carries the key in xi-api-key only, not as a bearer token.
    EXPECT_FALSE(provider.requests()[1].header("authorization"));
  }
  // The two requests fail with different statuses, so the error text tells them apart: 403 is the
  // answer to the request with the key, and that is the one reported.
  provider_.on("/v1/models", [](const quillmere::testing::RecordedRequest& r) {
    return Reply::json(r.header("xi-api-key") ? 403 : 500, "{}");
  });
  auto refused = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ElevenLabs fetch: HTTP 403");
}

TEST_F(ElevenList, NoKeyAndNoPublicListIsAnErrorNotAnEmptyList) {
  ScopedEnv no_key("ELEVENLABS_API_KEY", std::nullopt);
  provider_.on("/v1/models", 503, "{}");
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("ElevenLabs fetch: HTTP 503")) << got.error();
  // With no key to fall back on, the failed public request is the only one.
  EXPECT_EQ(provider_.requests().size(), 1u);
}

TEST_F(ElevenList, UnreadableListsFailWhole) {
  ScopedEnv key("ELEVENLABS_API_KEY", "xi-secret");
  // One fault in each body: an object instead of an array, an entry without an id, a null flag, a
  // limit of 5000000000, which is above the 32-bit maximum of 4294967295, and a language without a
  // name. A null name was accepted earlier, but a null flag is not.
  for (std::string body : {R"({"models":[]})", R"([{"name":"x"}])", R"([{"model_id":"a","can_use_style":null}])",
                           R"([{"model_id":"a","maximum_text_length_per_request":5000000000}])",
                           R"([{"model_id":"a","languages":[{"language_id":"en"}]}])"}) {
    SCOPED_TRACE(body);
    RoutedProvider provider;
    provider.on("/v1/models", 200, body);
    auto got = fetch_models(ample_time(), provider.endpoint());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("ElevenLabs parse: ")) << got.error();
    EXPECT_EQ(provider.requests().size(), 1u);  // an unreadable public list is not asked again with the key
  }
}

// These rows are not part of what fetch_models returns: its result above has exactly one row for
// each of the eight entries received. Order matters here, as the checks by index rely on it.
TEST(ElevenScribe, FiveFixedRowsInOrder) {
  auto rows = curated_scribe_rows();
  V ids;
  for (const auto& r : rows) ids.push_back(r.model_id);
  EXPECT_EQ(ids, (V{"scribe_v3", "scribe_v2", "scribe_v2_medical", "scribe_v3_live", "scribe_v2_realtime"}));
  // Index 3 is scribe_v3_live, which has the "realtime" capability, while scribe_v3 at index 0 has
  // none.
  EXPECT_EQ(rows[3].capabilities, (V{"realtime"}));
  EXPECT_TRUE(rows[0].capabilities.empty());
  EXPECT_EQ(rows[0].category, "speech-to-text");
  // A second call again gives five rows, so nothing piles up between calls.
  EXPECT_EQ(curated_scribe_rows().size(), 5u);
}

}  // namespace
}  // namespace quillmere::catalog_sync::elevenlabs
