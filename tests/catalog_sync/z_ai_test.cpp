/*
 * Checks that the Z.AI fetch derives its catalog rows from the model ids, as the answer holds
 * little besides an id and a creation time. One call makes one list request, and the rows keep the
 * order of the answer, repeated ids included. The failure test swaps the answer of that single
 * route again and again on one provider; there one malformed entry fails the whole call, unlike an
 * empty list, which succeeds with no rows. Without a key the call ends before any request.
 */
#include "catalog_sync/z_ai.h"

#include <gtest/gtest.h>

#include "fetch_fixture.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::z_ai {
namespace {

using catalog_sync::testing::ample_time;
using catalog_sync::testing::RoutedProvider;
using quillmere::testing::ScopedEnv;
using V = std::vector<std::string>;

class ZaiList : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir dir_;
  ScopedEnv key_{"ZAI_API_KEY", "sk-test-zai"};
  RoutedProvider provider_;
};

TEST_F(ZaiList, RowsComeFromTheIds) {
  // The ids vary in case, prefix and position of the telling part, and created comes as a number,
  // null, zero or not at all. The last entry repeats "glm-5" on purpose.
  provider_.on("/api/paas/v4/models", 200, R"({"object":"list","data":[
    {"id":"glm-4.5v","created":1700000000,"owned_by":"z-ai"},
    {"id":"GLM-4V-Plus"},
    {"id":"GLM-5.3-Turbo","created":null},
    {"id":"x-glm-5.3"},
    {"id":"glm-5","created":0},
    {"id":"cogview-4-250304"},
    {"id":"cogvideox-3"},
    {"id":"vidu-q1"},
    {"id":"glm-asr-2"},
    {"id":"glm-ocr"},
    {"id":"glm-4v-ocr"},
    {"id":"org/glm-4-air"},
    {"id":"glm-5"}]})");
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_EQ(provider_.requests()[0].header("authorization"), "Bearer sk-test-zai");

  // One expected row, with the fields that depend on the id. An empty context or output means that
  // the row must leave that limit unset.
  struct Want {
    std::string id, label, category;
    V in, out, words;
    std::optional<std::uint64_t> context, output;
  };
  const V cs = {"chat", "streaming"}, csv = {"chat", "streaming", "vision"};
  // GLM-5.3-Turbo gets token limits but x-glm-5.3 does not, though both take images: the limits
  // depend on how the id begins, whatever its case. In glm-4v-ocr the "4v" outranks "ocr", so it
  // is multimodal where glm-ocr is vision. Labels drop a part such as "org/", turn dashes into
  // spaces and raise each word's first letter, leaving the rest: "glm-4.5v" gives "Glm 4.5v".
  const std::vector<Want> want = {
      {"glm-4.5v", "Glm 4.5v", "multimodal", {"text", "image"}, {"text"}, csv, {}, {}},
      {"GLM-4V-Plus", "GLM 4V Plus", "multimodal", {"text", "image"}, {"text"}, csv, {}, {}},
      {"GLM-5.3-Turbo", "GLM 5.3 Turbo", "multimodal", {"text", "image"}, {"text"}, csv, 1000000, 131072},
      {"x-glm-5.3", "X Glm 5.3", "multimodal", {"text", "image"}, {"text"}, csv, {}, {}},
      {"glm-5", "Glm 5", "chat", {"text"}, {"text"}, cs, {}, {}},
      {"cogview-4-250304", "Cogview 4 250304", "text-to-image", {"text"}, {"image"}, cs, {}, {}},
      {"cogvideox-3", "Cogvideox 3", "text-to-video", {"text"}, {"video"}, cs, {}, {}},
      {"vidu-q1", "Vidu Q1", "text-to-video", {"text"}, {"video"}, cs, {}, {}},
      {"glm-asr-2", "Glm Asr 2", "speech-to-text", {"audio"}, {"text"}, cs, {}, {}},
      {"glm-ocr", "Glm Ocr", "vision", {"image"}, {"text"}, cs, {}, {}},
      {"glm-4v-ocr", "Glm 4v Ocr", "multimodal", {"text", "image"}, {"text"}, csv, {}, {}},
      {"org/glm-4-air", "Glm 4 Air", "chat", {"text"}, {"text"}, cs, {}, {}},
      {"glm-5", "Glm 5", "chat", {"text"}, {"text"}, cs, {}, {}},
  };
  // Has to stop the test on a mismatch, as the loop indexes both lists with the same i.
  ASSERT_EQ(got->rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = got->rows[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(r.model_id, want[i].id);
    EXPECT_EQ(r.provider_id, "z-ai");
    EXPECT_EQ(r.company, "ZhipuAI");
    EXPECT_EQ(r.label, want[i].label);
    EXPECT_EQ(r.category, want[i].category);
    EXPECT_EQ(r.input_modalities, want[i].in);
    EXPECT_EQ(r.output_modalities, want[i].out);
    EXPECT_EQ(r.capabilities, want[i].words);
    EXPECT_EQ(r.context_window, want[i].context);
    EXPECT_EQ(r.max_output_tokens, want[i].output);
    EXPECT_FALSE(r.pricing);
  }
  // 1700000000 seconds since 1970 is this UTC time. Null in row 2 and zero in row 4 both mean that
  // no date is known.
  EXPECT_EQ(got->rows[0].released_at, "2023-11-14T22:13:20Z");
  EXPECT_FALSE(got->rows[2].released_at);
  EXPECT_FALSE(got->rows[4].released_at);
}

TEST_F(ZaiList, FailuresEndTheCallWithoutRows) {
  struct Case {
    std::string name;
    int status;
    std::string body, prefix;
  };
  // The prefix tells the two stages apart: a refusing status gives "fetch", while a 200 whose body
  // breaks the expected form gives "parse". A creation time must be a whole number that is not
  // negative, so -1 and 1.5 both fail.
  const std::vector<Case> cases = {
      {"refused key", 401, R"({"error":"unauthorized"})", "Z.AI fetch: HTTP 401"},
      {"outage", 503, "down", "Z.AI fetch: HTTP 503"},
      {"no data", 200, R"({"object":"list"})", "Z.AI parse: "},
      {"entry without id", 200, R"({"data":[{"created":1}]})", "Z.AI parse: "},
      {"negative created", 200, R"({"data":[{"id":"a","created":-1}]})", "Z.AI parse: "},
      {"fractional created", 200, R"({"data":[{"id":"a","created":1.5}]})", "Z.AI parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_.on("/api/paas/v4/models", c.status, c.body);
    auto got = fetch_models(ample_time(), provider_.endpoint());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
    // The error may quote what the provider said, but must not carry the key.
    EXPECT_EQ(got.error().find("sk-test-zai"), std::string::npos);
  }
  // An empty data array is a valid answer, unlike the missing one in the "no data" case.
  provider_.on("/api/paas/v4/models", 200, R"({"data":[]})");
  auto empty = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->rows.empty());
}

TEST_F(ZaiList, WithoutAKeyNothingIsSent) {
  // Overrides the fixture's key_ for this test, which then expects the error without a single
  // request.
  ScopedEnv no_key("ZAI_API_KEY", std::nullopt);
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Z.AI API key not configured");
  EXPECT_TRUE(provider_.requests().empty());
}

}  // namespace
}  // namespace quillmere::catalog_sync::z_ai
