/*
 * Runs fetch_models against canned HTTP replies and checks the rows, the error texts and the
 * requests sent. The model list comes from /v1/models; once a key is stored, a second request goes
 * to /v1/usage/energy, whose outcome shows up in the log while the list result stands. Replies
 * have to be registered on the fixture's provider before the fetch that uses them.
 */
#include "catalog_sync/neuralwatt.h"

#include <gtest/gtest.h>

#include "agents/test_vault.h"
#include "app/log_capture.h"
#include "fetch_fixture.h"
#include "providers/api_keys.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::neuralwatt {
namespace {

using catalog_sync::testing::ample_time;
using catalog_sync::testing::RoutedProvider;
using V = std::vector<std::string>;

// Googletest builds a new fixture for each test, so the recorded requests start empty and index 0
// is the first request of that test.
class NeuralWattList : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir dir_;
  RoutedProvider provider_;
};

TEST_F(NeuralWattList, RowsFromTheListAndItsMetadata) {
  provider_.on("/v1/models", 200, R"({"object":"list","data":[
    {"id":"only-id"},
    {"id":""},
    {"id":"vis","created":1700000000,"owned_by":"x","metadata":{"capabilities":{"tools":true,"vision":true,
      "reasoning":true,"json_mode":true}}},
    {"id":"novis","metadata":{"capabilities":{"tools":true,"vision":null,"reasoning":true,"json_mode":true}}},
    {"id":"glm-5.3-zero","metadata":{"limits":{"max_context_length":0}},"max_model_len":5},
    {"id":"glm-5.3-len","max_model_len":32768},
    {"id":"GLM-5.3-Turbo"},
    {"id":"zhipuai/glm-5.3"},
    {"id":"mistralai/Devstral-Small"},
    {"id":"nw-small","created":0},
    {"id":"think","metadata":{"reasoning":{"mandatory":true}}},
    {"id":"effort","metadata":{"reasoning":{"supported_efforts":["low","high"],"default_effort":"low",
      "default_enabled":true,"accepted_efforts":["low"]}}}]})");
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(provider_.targets(), (V{"/v1/models"}));  // no key stored: no energy request
  EXPECT_FALSE(provider_.requests()[0].header("authorization"));

  struct Want {
    std::string id, company, label, category;
    V in, words;
    std::optional<std::uint64_t> context, output;
  };
  // The words are compared in order, with "streaming" first; it is there even for an id without
  // metadata. The reply's json_mode turns into "structured_output", and a null capability, as in
  // "novis", counts as not offered.
  const V s = {"streaming"}, all = {"streaming", "function_calling", "vision", "reasoning", "structured_output"};
  // For glm-5.3-zero the listed max_context_length of 0 wins over max_model_len 5, so zero is a
  // given value and not a gap. glm-5.3-len falls back to its max_model_len, and GLM-5.3-Turbo,
  // which lists neither, gets 1000000. The same family behind "zhipuai/" gets no limits filled in.
  // Without a slash the company is the id with its hyphens turned into spaces.
  const std::vector<Want> want = {
      {"only-id", "only id", "Only Id", "chat", {"text"}, s, {}, {}},
      {"vis", "vis", "Vis", "chat", {"text", "image"}, all, {}, {}},
      {"novis", "novis", "Novis", "chat", {"text"}, {"streaming", "function_calling", "reasoning", "structured_output"}, {}, {}},
      {"glm-5.3-zero", "glm 5.3 zero", "Glm 5.3 Zero", "chat", {"text"}, s, 0, 131072},
      {"glm-5.3-len", "glm 5.3 len", "Glm 5.3 Len", "chat", {"text"}, s, 32768, 131072},
      {"GLM-5.3-Turbo", "GLM 5.3 Turbo", "GLM 5.3 Turbo", "chat", {"text"}, s, 1000000, 131072},
      {"zhipuai/glm-5.3", "ZhipuAI", "Glm 5.3", "chat", {"text"}, s, {}, {}},
      {"mistralai/Devstral-Small", "mistralai", "Devstral Small", "code-generation", {"text"}, s, {}, {}},
      {"nw-small", "nw small", "Nw Small", "chat", {"text"}, s, 262144, {}},
      {"think", "think", "Think", "chat", {"text"}, s, {}, {}},
      {"effort", "effort", "Effort", "chat", {"text"}, s, {}, {}},
  };
  ASSERT_EQ(got->rows.size(), want.size());  // the empty id yields no row
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = got->rows[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(r.model_id, want[i].id);
    EXPECT_EQ(r.company, want[i].company);
    EXPECT_EQ(r.label, want[i].label);
    EXPECT_EQ(r.category, want[i].category);
    EXPECT_EQ(r.input_modalities, want[i].in);
    EXPECT_EQ(r.output_modalities, (V{"text"}));
    EXPECT_EQ(r.capabilities, want[i].words);
    EXPECT_EQ(r.context_window, want[i].context);
    EXPECT_EQ(r.max_output_tokens, want[i].output);
    // Holds for "effort" too: its default_effort of "low" is kept inside reasoning_metadata and is
    // not copied to the row's own field.
    EXPECT_FALSE(r.default_reasoning_effort);
  }
  EXPECT_EQ(got->rows[1].released_at, "2023-11-14T22:13:20Z");
  // nw-small lists created as 0, which gives no release date instead of one in 1970.
  EXPECT_FALSE(got->rows[8].released_at);
  EXPECT_FALSE(got->rows[0].reasoning_metadata);
  // "think" names just the mandatory flag; the record still exists, with the other fields at their
  // empty defaults.
  const auto& think = got->rows[9].reasoning_metadata;
  ASSERT_TRUE(think);
  EXPECT_TRUE(think->mandatory);
  EXPECT_FALSE(think->default_enabled);
  EXPECT_TRUE(think->supported_efforts.empty());
  const auto& effort = got->rows[10].reasoning_metadata;
  ASSERT_TRUE(effort);
  EXPECT_EQ(effort->supported_efforts, (V{"low", "high"}));
  EXPECT_EQ(effort->default_effort, "low");
  EXPECT_TRUE(effort->default_enabled);
}

TEST_F(NeuralWattList, BadAnswersFailWhole) {
  struct Case {
    int status;
    std::string body, prefix;
  };
  // One malformed entry fails the whole list: a missing id, a negative time or a null where a list
  // belongs. An empty id, by contrast, only costs its own row in the test above.
  const std::vector<Case> cases = {
      {401, "{}", "NeuralWatt fetch: HTTP 401"},
      {200, R"({"object":"list"})", "NeuralWatt parse: "},
      {200, R"({"data":[{"created":1}]})", "NeuralWatt parse: "},
      {200, R"({"data":[{"id":"a","created":-3}]})", "NeuralWatt parse: "},
      {200, R"({"data":[{"id":"a","metadata":{"reasoning":{"supported_efforts":null}}}]})", "NeuralWatt parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    provider_.on("/v1/models", c.status, c.body);
    auto got = fetch_models(ample_time(), provider_.endpoint());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
  }
}

TEST_F(NeuralWattList, WithAStoredKeyTheEnergyTotalsAreLoggedOnly) {
  agents::testing::TestVault vault(3);
  // The key has to be stored before the fetch, since its presence is what brings on the energy
  // request.
  ASSERT_TRUE(providers::set_provider_api_key_in_store("neuralwatt", "nw-secret"));
  provider_.on("/v1/models", 200, R"({"data":[]})");
  provider_.on("/v1/usage/energy", 200,
               R"({"period":{"start":"2026-12-01","end":"2026-12-31"},
                   "totals":{"requests":12,"energy_kwh":0.5,"energy_joules":1800000}})");
  {
    // The inner block ends this capture before the failing reply is set up, so the two fetches are
    // checked against separate logs.
    quillmere::testing::LogCapture logs;
    auto got = fetch_models(ample_time(), provider_.endpoint());
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->rows.empty());
    EXPECT_TRUE(logs.contains("NeuralWatt energy usage \u2014 period: 2026-12-01 to 2026-12-31, requests: 12, energy: "
                              "0.500000 kWh (1800000 J)"));
  }
  ASSERT_EQ(provider_.requests().size(), 2u);
  EXPECT_EQ(provider_.requests()[1].header("authorization"), "Bearer nw-secret");

  provider_.on("/v1/models", 200, R"({"data":[{"id":"a"}]})");
  // This reply has no totals and cannot be parsed. The fetch still succeeds with its one row, and
  // the failure is found only in the log.
  provider_.on("/v1/usage/energy", 200, R"({"period":{"start":"a","end":"b"}})");
  quillmere::testing::LogCapture logs;
  auto got = fetch_models(ample_time(), provider_.endpoint());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->rows.size(), 1u);
  EXPECT_TRUE(logs.contains_prefix("NeuralWatt energy fetch failed: NeuralWatt energy parse: "));
}

}  // namespace
}  // namespace quillmere::catalog_sync::neuralwatt
