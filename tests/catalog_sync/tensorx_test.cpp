/*
 * Checks how fetch_models builds rows by joining two replies: the ids from /v1/models and the
 * details from /v1/model/info, matched by model name. The list must succeed, while failed details
 * only leave plainer rows. The key comes from the environment, which the fixture sets before the
 * fetch. A last test covers the audio rows supplied without a fetch.
 */
#include "catalog_sync/tensorx.h"

#include <gtest/gtest.h>

#include "fetch_fixture.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::tensorx {
namespace {

using catalog_sync::testing::ample_time;
using catalog_sync::testing::RoutedProvider;
using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;
using V = std::vector<std::string>;

class TensorXList : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir dir_;
  ScopedEnv key_{"TENSORX_API_KEY", "sk-test-tx"};
  RoutedProvider provider_;
};

TEST_F(TensorXList, TheListJoinedWithTheModelInformation) {
  // The first id and text-embedding-3 have no details in the second reply, so their rows depend on
  // the id alone.
  provider_.on("/v1/models", 200, R"({"data":[
    {"id":"org/Some-Model-7B"},{"id":"big-chat"},{"id":"input-only"},{"id":"output-only"},
    {"id":"voice-1"},{"id":"Systran/faster-whisper-large-v3"},{"id":"text-embedding-3"},{"id":"Embedding-X"},
    {"id":"embedder"},{"id":"chat-embedding"},{"id":"twice"}]})");
  provider_.on("/v1/model/info", 200, R"({"data":[
    {"model_name":"big-chat","model_info":{"mode":"completion","max_input_tokens":128000,"max_output_tokens":8192,
      "input_cost_per_token":0.000003,"output_cost_per_token":0.0000002,"supports_reasoning":true,
      "supports_function_calling":true,"supports_vision":true}},
    {"model_name":"input-only","model_info":{"max_input_tokens":128000,"supports_vision":null}},
    {"model_name":"output-only","model_info":{"max_output_tokens":8192}},
    {"model_name":"voice-1","model_info":{"mode":"audio_speech","max_input_tokens":10,"input_cost_per_token":1}},
    {"model_name":"Systran/faster-whisper-large-v3","model_info":{"mode":"audio_transcription"}},
    {"model_name":"embedder","model_info":{"mode":"embedding"}},
    {"model_name":"chat-embedding","model_info":{"mode":"chat"}},
    {"model_name":"twice","model_info":{"max_input_tokens":1}},
    {"model_name":"twice","model_info":{"max_input_tokens":2}}]})");
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(provider_.targets(), (V{"/v1/models", "/v1/model/info"}));
  for (const auto& r : provider_.requests()) EXPECT_EQ(r.header("authorization"), "Bearer sk-test-tx");

  const auto& rows = got->rows;
  // Eleven ids give nine rows. text-embedding-3 is dropped because of its id, embedder because of
  // its mode.
  ASSERT_EQ(rows.size(), 9u);  // text-embedding-3 and embedder are left out
  EXPECT_EQ(rows[0].label, "Some Model 7B");
  EXPECT_FALSE(rows[0].pricing);  // no information: no pricing record
  EXPECT_EQ(rows[0].capabilities, (V{"chat", "streaming"}));

  const auto& big = rows[1];
  EXPECT_EQ(big.category, "chat");
  EXPECT_EQ(big.input_modalities, (V{"text", "image"}));
  EXPECT_EQ(big.capabilities, (V{"chat", "streaming", "reasoning", "function_calling", "vision"}));
  // The context is the sum of both limits: 128000 input plus 8192 output makes 136192. With only
  // an input limit that value is used as it is, and with only an output limit the context stays
  // unknown, as rows 2 and 3 show.
  EXPECT_EQ(big.context_window, 136192u);
  EXPECT_EQ(big.max_output_tokens, 8192u);
  ASSERT_TRUE(big.pricing);
  // Prices are listed per token and stored per million: 0.000003 times 1000000 is 3.
  EXPECT_EQ(big.pricing->input_per_1m_tokens, 3.0);
  EXPECT_EQ(big.pricing->output_per_1m_tokens, 0.0000002 * 1000000.0);  // the product, not rounded
  EXPECT_FALSE(big.pricing->cache_input_per_1m_tokens);

  EXPECT_EQ(rows[2].context_window, 128000u);
  EXPECT_FALSE(rows[2].max_output_tokens);
  EXPECT_EQ(rows[2].input_modalities, (V{"text"}));
  ASSERT_TRUE(rows[2].pricing);  // information without costs: a record with every price absent
  EXPECT_FALSE(rows[2].pricing->input_per_1m_tokens);
  EXPECT_FALSE(rows[3].context_window);
  EXPECT_EQ(rows[3].max_output_tokens, 8192u);

  // For speech the mode decides nearly everything. The listed token limit of 10 and the token cost
  // of 1 are ignored, and the row carries a price per million characters that the reply does not
  // contain.
  const auto& tts = rows[4];
  EXPECT_EQ(tts.category, "text-to-speech");
  EXPECT_EQ(tts.output_modalities, (V{"audio"}));
  EXPECT_EQ(tts.pricing->per_1m_chars, 5.0);
  EXPECT_FALSE(tts.pricing->input_per_1m_tokens);
  EXPECT_FALSE(tts.context_window);
  EXPECT_TRUE(tts.capabilities.empty());
  const auto& stt = rows[5];
  EXPECT_EQ(stt.category, "speech-to-text");
  EXPECT_EQ(stt.input_modalities, (V{"audio"}));
  // This price is not in the reply either, whose details for the model give only the mode.
  EXPECT_EQ(stt.pricing->per_second, 0.0000667);
  EXPECT_EQ(stt.label, "Faster Whisper Large V3");

  EXPECT_EQ(rows[6].model_id, "Embedding-X");  // the id test is case-sensitive
  EXPECT_EQ(rows[7].model_id, "chat-embedding");  // the mode "chat" wins over the id
  EXPECT_EQ(rows[8].context_window, 2u);          // the later information row counts
}

TEST_F(TensorXList, AFailedInformationRequestLeavesPlainChatRows) {
  provider_.on("/v1/models", 200, R"({"data":[{"id":"a"},{"id":"b-embedding"}]})");
  // Both ways of failing are covered: an HTTP error, and a 200 whose entry has no model_name.
  for (int status : {404, 200}) {
    SCOPED_TRACE(status);
    provider_.on("/v1/model/info", status, status == 200 ? R"({"data":[{"model_info":{}}]})" : "nope");
    auto got = fetch_models(ample_time(), provider_.endpoint());
    ASSERT_TRUE(got) << got.error();
    // b-embedding is left out even without details, since the id test does not need them.
    ASSERT_EQ(got->rows.size(), 1u);
    EXPECT_EQ(got->rows[0].capabilities, (V{"chat", "streaming"}));
    EXPECT_FALSE(got->rows[0].pricing);
  }
}

TEST_F(TensorXList, ListFailuresSendNoInformationRequest) {
  struct Case {
    int status;
    std::string body, prefix;
  };
  for (const auto& c : {Case{401, "{}", "TensorX fetch: HTTP 401"}, Case{200, R"({"data":[{}]})", "TensorX parse: "}}) {
    // A new provider for each case keeps the recorded targets to that case's own requests; a
    // shared one would add them up.
    RoutedProvider provider;
    provider.on("/v1/models", c.status, c.body);
    auto got = fetch_models(ample_time(), provider.endpoint());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
    EXPECT_EQ(provider.targets(), (V{"/v1/models"}));
  }
  // An object without "data" counts as an empty list and not as an error, while an entry without
  // an id, as above, fails the parse.
  provider_.on("/v1/models", 200, "{}");
  auto empty = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->rows.empty());

  // Hides the key set by the fixture. The list reply is still registered, so the error can only
  // come from the missing key.
  ScopedEnv no_key("TENSORX_API_KEY", std::nullopt);
  auto keyless = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), "TensorX API key not configured");
}

TEST(TensorXCurated, TheTwoAudioRows) {
  // No provider or key is set up here, as these rows are built without a request. The second id is
  // also one the fetched list can carry, as in the join test.
  auto rows = curated_audio_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].model_id, "chatterbox-turbo");
  EXPECT_EQ(rows[0].label, "Chatterbox Turbo");
  EXPECT_EQ(rows[0].category, "text-to-speech");
  EXPECT_EQ(rows[1].model_id, "Systran/faster-whisper-large-v3");
  EXPECT_EQ(rows[1].category, "speech-to-text");
}

}  // namespace
}  // namespace quillmere::catalog_sync::tensorx
