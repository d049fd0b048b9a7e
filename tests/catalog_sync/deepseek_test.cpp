/*
 * Checks how the DeepSeek model list becomes catalogue rows. Each call of the fixture's fetch
 * starts a loopback server with one fixed answer, runs fetch_models against it and keeps the
 * requests it received. The tests then look at the rows or the error text, and at the requests to
 * see what was sent and how often.
 */
#include "catalog_sync/deepseek.h"

#include <gtest/gtest.h>

#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::deepseek {
namespace {

using testing::LoopbackHttpServer;
using testing::Reply;
using testing::ScopedEnv;

class DeepSeekList : public ::testing::Test {
 protected:
  // The server lives only for this call, so its requests are copied out before it goes. requests_
  // is replaced each time and describes the latest call alone.
  FetchResult fetch(std::string body, int status = 200) {
    LoopbackHttpServer server([&](const testing::RecordedRequest&) { return Reply::json(status, body); });
    auto got = fetch_models({{}, std::chrono::steady_clock::now() + std::chrono::minutes(5)}, {server.base_url(), {}});
    requests_ = server.requests();
    return got;
  }
  testing::TempDataDir dir_;
  // As a member it keeps the key set for the whole of each test, so the tests do not depend on the
  // environment they start in.
  ScopedEnv key_{"DEEPSEEK_API_KEY", "sk-test-deepseek"};
  std::vector<testing::RecordedRequest> requests_;
};

TEST_F(DeepSeekList, RowsComeFromTheIds) {
  // The entries differ in one respect each: a creation time that is set, null, zero or missing, an
  // id in capitals, one with a path in front, and one that appears twice.
  auto got = fetch(R"({"object":"list","data":[
    {"id":"deepseek-chat","owned_by":"deepseek","created":1700000000},
    {"id":"deepseek-v4-flash","created":null},
    {"id":"deepseek-v4-pro","created":0},
    {"id":"DeepSeek-V4-Flash"},
    {"id":"deepseek-vl2"},
    {"id":"org/deepseek-reasoner"},
    {"id":"deepseek-chat"}]})");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].target, "/v1/models");
  EXPECT_EQ(requests_[0].header("authorization"), "Bearer sk-test-deepseek");

  using V = std::vector<std::string>;
  struct Want {
    std::string id, label, category;
    V in, words;
    std::optional<std::uint64_t> context;
    std::optional<double> input_price, output_price;
    std::optional<std::string> released;
  };
  const V plain = {"chat", "reasoning", "streaming"};
  const V seeing = {"chat", "reasoning", "streaming", "vision"};
  // The label is the part of the id after the slash, with dashes turned into spaces and each word
  // capitalised. 1700000000 seconds give 2023-11-14T22:13:20Z, while null and 0 give no date.
  // "DeepSeek-V4-Flash" is still recognised as able to see images but gets neither context size
  // nor prices, so those are matched by exact case. The repeated id is kept as a second row,
  // without a date because that entry has none.
  const std::vector<Want> want = {
      {"deepseek-chat", "Deepseek Chat", "chat", {"text"}, plain, {}, {}, {}, "2023-11-14T22:13:20Z"},
      {"deepseek-v4-flash", "Deepseek V4 Flash", "multimodal", {"text", "image"}, seeing, 1000000, 0.27, 1.1, {}},
      {"deepseek-v4-pro", "Deepseek V4 Pro", "chat", {"text"}, plain, 1000000, 0.55, 2.19, {}},
      {"DeepSeek-V4-Flash", "DeepSeek V4 Flash", "multimodal", {"text", "image"}, seeing, {}, {}, {}, {}},
      {"deepseek-vl2", "Deepseek Vl2", "chat", {"text"}, plain, {}, {}, {}, {}},
      {"org/deepseek-reasoner", "Deepseek Reasoner", "chat", {"text"}, plain, {}, {}, {}, {}},
      {"deepseek-chat", "Deepseek Chat", "chat", {"text"}, plain, {}, {}, {}, {}},
  };
  ASSERT_EQ(got->rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = got->rows[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(r.model_id, w.id);
    EXPECT_EQ(r.provider_id, "deepseek");
    EXPECT_EQ(r.company, "DeepSeek");
    EXPECT_EQ(r.label, w.label);
    EXPECT_EQ(r.category, w.category);
    EXPECT_EQ(r.input_modalities, w.in);
    EXPECT_EQ(r.output_modalities, V{"text"});
    EXPECT_EQ(r.capabilities, w.words);
    EXPECT_EQ(r.context_window, w.context);
    // The output limit comes together with the context size: rows with a known context have 393216
    // and the others have none.
    EXPECT_EQ(r.max_output_tokens, w.context ? std::optional<std::uint64_t>(393216) : std::nullopt);
    EXPECT_EQ(r.pricing.has_value(), w.input_price.has_value());
    if (r.pricing) {
      EXPECT_EQ(r.pricing->input_per_1m_tokens, w.input_price);
      EXPECT_EQ(r.pricing->output_per_1m_tokens, w.output_price);
      // DeepSeek rows carry input and output prices per token only; the other price fields stay
      // unset.
      EXPECT_FALSE(r.pricing->cache_input_per_1m_tokens || r.pricing->per_image || r.pricing->per_minute);
    }
    EXPECT_EQ(r.released_at, w.released);
    EXPECT_FALSE(r.description);
  }
}

TEST_F(DeepSeekList, FailuresEndTheCallWithoutRows) {
  struct Case {
    std::string name, body;
    int status;
    std::string prefix;
  };
  // A single bad entry fails the whole list instead of being skipped. A creation time may be null
  // or missing, as the test above shows, but a negative or fractional one is refused, and the id
  // is required.
  const std::vector<Case> cases = {
      {"refused key", R"({"error":"bad key"})", 401, "DeepSeek fetch: HTTP 401"},
      {"no data", R"({"object":"list"})", 200, "DeepSeek parse: "},
      {"entry without id", R"({"data":[{"created":1}]})", 200, "DeepSeek parse: "},
      {"negative created", R"({"data":[{"id":"a","created":-5}]})", 200, "DeepSeek parse: "},
      {"fractional created", R"({"data":[{"id":"a","created":1.5}]})", 200, "DeepSeek parse: "},
      {"null id", R"({"data":[{"id":null}]})", 200, "DeepSeek parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fetch(c.body, c.status);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
    EXPECT_EQ(requests_.size(), 1u);  // nothing is retried
  }
  auto empty = fetch(R"({"data":[]})");
  // An empty list is a valid answer with no rows, unlike a body where "data" is missing.
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->rows.empty());

  // Hides the key set by the fixture until the end of the test; nullopt removes the variable
  // rather than emptying it.
  ScopedEnv no_key("DEEPSEEK_API_KEY", std::nullopt);
  auto keyless = fetch(R"({"data":[]})");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), "DeepSeek API key not configured");
  // The missing key is noticed before any request goes out.
  EXPECT_TRUE(requests_.empty());
}

}  // namespace
}  // namespace quillmere::catalog_sync::deepseek
