/*
 * Runs fetch_models against a loopback provider and checks the rows, the error or partial text and
 * the requests that were sent. Each test registers canned answers under exact targets, fetches
 * with short waits and compares; a request built in any other way gets 404, so the routes also
 * check the URLs. The tests go from paging and row conversion through retries, broken lists,
 * deadlines and stops to the pricing requests that follow when a key is stored.
 */
#include "catalog_sync/fal_ai.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "agents/test_vault.h"
#include "fetch_fixture.h"
#include "providers/api_keys.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync::fal_ai {
namespace {

using catalog_sync::testing::ample_time;
using catalog_sync::testing::RoutedProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// Routes match the whole target as one string, so the order of the query parameters counts too.
constexpr const char* kFirstPage = "/v1/models?limit=50&status=active";
// The middle duration is the wait after a 429, which WaitsNeverRunPastTheRunsEnd stretches to
// minutes; 1ms keeps five tries in a row short.
const FalPacing kQuick{0ms, 1ms, 0ms};

// The cursor is pasted in unchanged, so callers pass it already percent-encoded.
std::string page_after(std::string_view cursor) { return std::string(kFirstPage) + "&cursor=" + std::string(cursor); }

// Covers the half-open range from..to: models_json(0, 2) gives m0 and m1, joined by a comma,
// without the surrounding brackets. An empty range gives an empty string.
std::string models_json(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i)
    out += fmt::format(R"({}{{"endpoint_id":"fal-ai/m{}","metadata":{{"category":"text-to-image"}}}})",
                       out.empty() ? "" : ",", i);
  return out;
}

// gtest builds a new fixture for each test, so routes and recorded requests do not carry over.
// Tests that loop over cases make a RoutedProvider per case for the same reason.
class FalList : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir dir_;
  RoutedProvider provider_;
};

// Thirteen endpoints become ten rows. Dropped are the one without metadata, the training one and
// the one dated a second before 2025-06-01; a date on that day, no date at all, or one as short as
// "2024" keeps the endpoint.
TEST_F(FalList, PagesFollowTheCursorAndEndpointsBecomeRows) {
  const std::string long_text(250, 'x');
  provider_.on(kFirstPage, 200, R"({"models":[
    {"endpoint_id":"fal-ai/FLUX-kling/dev","metadata":{"display_name":"Flux Dev","category":"text-to-image",
      "date":"2025-06-01","description":")" + long_text + R"("}},
    {"endpoint_id":"fal-ai/no-meta"},
    {"endpoint_id":"fal-ai/trainer","metadata":{"category":"training"}},
    {"endpoint_id":"fal-ai/old","metadata":{"category":"text-to-image","date":"2025-05-31T23:59:59Z"}},
    {"endpoint_id":"fal-ai/short-date","metadata":{"date":"2024","display_name":""}},
    {"endpoint_id":"fal-ai/swan-video","metadata":{"category":"image-to-video","date":"2025-06-01T00:00:00Z"}}],
    "next_cursor":"a b/c&d"})");
  // The cursor "a b/c&d" has to arrive encoded. Sent raw, its & would start a new query parameter
  // and the page would not be found.
  provider_.on(page_after("a%20b%2Fc%26d"), 200, R"({"models":[
    {"endpoint_id":"fal-ai/minimax-tts","metadata":{"category":"text-to-speech"}},
    {"endpoint_id":"fal-ai/chatterbox","metadata":{"category":"text-to-speech"}},
    {"endpoint_id":"fal-ai/gemini-tts","metadata":{"category":"text-to-speech"}},
    {"endpoint_id":"fal-ai/whisper","metadata":{"category":"speech-to-text"}},
    {"endpoint_id":"fal-ai/song","metadata":{"category":"text-to-music"}},
    {"endpoint_id":"fal-ai/mesh","metadata":{"category":"image-to-3d"}},
    {"endpoint_id":"fal-ai/reader","metadata":{"category":"image-to-text"}}]})");
  auto got = fetch_models(ample_time(), provider_.endpoint(), kQuick);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->partial);
  EXPECT_EQ(provider_.targets(), (V{kFirstPage, page_after("a%20b%2Fc%26d")}));  // no key: no pricing request
  for (const auto& r : provider_.requests()) EXPECT_FALSE(r.header("authorization"));

  struct Want {
    std::string id, label, company, category, in, out;
  };
  // A missing display_name falls back to the id, while an empty one stays empty, as for
  // short-date. A missing category becomes chat and text-to-music becomes music-generation.
  // FLUX-kling holds two known names, and the flux one decides the company.
  const std::vector<Want> want = {
      {"fal-ai/FLUX-kling/dev", "Flux Dev", "Black Forest Labs", "text-to-image", "text", "image"},
      {"fal-ai/short-date", "", "fal.ai", "chat", "text", "image"},
      {"fal-ai/swan-video", "fal-ai/swan-video", "Alibaba", "image-to-video", "image", "video"},
      {"fal-ai/minimax-tts", "fal-ai/minimax-tts", "MiniMax", "text-to-speech", "text", "audio"},
      {"fal-ai/chatterbox", "fal-ai/chatterbox", "fal.ai", "text-to-speech", "text", "audio"},
      {"fal-ai/gemini-tts", "fal-ai/gemini-tts", "fal.ai", "text-to-speech", "text", "audio"},
      {"fal-ai/whisper", "fal-ai/whisper", "OpenAI", "speech-to-text", "audio", "image"},
      {"fal-ai/song", "fal-ai/song", "fal.ai", "music-generation", "text", "image"},
      {"fal-ai/mesh", "fal-ai/mesh", "fal.ai", "image-to-3d", "image", "3d"},
      {"fal-ai/reader", "fal-ai/reader", "fal.ai", "image-to-text", "image", "image"},
  };
  ASSERT_EQ(got->rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = got->rows[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(r.model_id, want[i].id);
    EXPECT_EQ(r.label, want[i].label);
    EXPECT_EQ(r.company, want[i].company);
    EXPECT_EQ(r.category, want[i].category);
    EXPECT_EQ(r.input_modalities, (V{want[i].in}));
    EXPECT_EQ(r.output_modalities, (V{want[i].out}));
    EXPECT_TRUE(r.capabilities.empty());
    EXPECT_FALSE(r.pricing);
    // Constraints are present exactly on the text-to-speech rows, whatever the other categories do
    // with audio.
    EXPECT_EQ(r.tts_constraints.has_value(), want[i].category == "text-to-speech");
  }
  // The description had 250 characters and is cut to 200.
  EXPECT_EQ(got->rows[0].description, std::string(200, 'x'));
  EXPECT_EQ(got->rows[0].released_at, "2025-06-01");
  EXPECT_FALSE(got->rows[1].description);

  struct Tts {
    bool temperature, prompt, cloning;
  };
  // In row order minimax-tts, chatterbox, gemini-tts: none of the three options, all of them, then
  // the prompt alone.
  const Tts tts[] = {{false, false, false}, {true, true, true}, {false, true, false}};
  // Rows 3 to 5 are the speech rows; the three rows kept from the first page come before them.
  for (int i = 0; i < 3; ++i) {
    const auto& t = *got->rows[3 + i].tts_constraints;
    SCOPED_TRACE(got->rows[3 + i].model_id);
    EXPECT_EQ(t.supports_speed, true);
    EXPECT_EQ(t.supports_top_p, false);
    EXPECT_EQ(t.supports_language, true);
    EXPECT_EQ(t.supports_temperature, tts[i].temperature);
    EXPECT_EQ(t.supports_prompt, tts[i].prompt);
    EXPECT_EQ(t.supports_voice_cloning, tts[i].cloning);
    EXPECT_TRUE(t.voices.empty());
  }
}

// The request count shows where paging ended. The page behind "more" exists and would add m9, so
// following the cursor of an empty page would show up as a third request.
TEST_F(FalList, PagingStops) {
  struct Case {
    std::string name;
    std::string second_page;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"empty page with a cursor", R"({"models":[],"next_cursor":"more"})", 2},
      {"no cursor", R"({"models":[)" + models_json(1, 2) + "]}", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutedProvider provider;
    provider.on(kFirstPage, 200, R"({"models":[)" + models_json(0, 1) + R"(],"next_cursor":"p1"})");
    provider.on(page_after("p1"), 200, c.second_page);
    provider.on(page_after("more"), 200, R"({"models":[)" + models_json(9, 10) + "]}");
    auto got = fetch_models(ample_time(), provider.endpoint(), kQuick);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(provider.requests().size(), c.requests);
  }
  // A cursor on every page: 25 pages and no more.
  RoutedProvider endless;
  endless.on(kFirstPage, 200, R"({"models":[)" + models_json(0, 1) + R"(],"next_cursor":"again"})");
  // This page names itself as the next one, so paging has no natural end. The first page plus 24
  // repeats make 25 requests, and as each page holds one model, 25 rows: the repeated m1 is not
  // merged here, and reaching the limit does not mark the list partial.
  endless.on(page_after("again"), 200, R"({"models":[)" + models_json(1, 2) + R"(],"next_cursor":"again"})");
  auto got = fetch_models(ample_time(), endless.endpoint(), kQuick);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(endless.requests().size(), 25u);
  EXPECT_EQ(got->rows.size(), 25u);
  EXPECT_FALSE(got->partial);
}

// Separates three outcomes: a 429 is tried again, another error status ends the call at once, and
// a first page that cannot be had is an error rather than an empty list.
TEST_F(FalList, RateLimitsAreRetriedAndOutagesAreNotAnswersOfNothing) {
  int calls = 0;
  provider_.on(kFirstPage, 200, R"({"models":[)" + models_json(0, 2) + R"(],"next_cursor":"p1"})");
  provider_.on(page_after("p1"), [&calls](const RecordedRequest&) {
    return ++calls == 1 ? Reply::json(429, "{}") : Reply::json(200, R"({"models":[)" + models_json(2, 3) + "]}");
  });
  auto retried = fetch_models(ample_time(), provider_.endpoint(), kQuick);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->rows.size(), 3u);
  // Two pages took three requests: page 0, the refused page 1, and page 1 again with the same
  // cursor.
  EXPECT_EQ(provider_.requests().size(), 3u);

  struct Case {
    std::string name;
    int status;
    std::size_t requests;
    std::string error;
  };
  // Pages are counted from 0 in messages. A 500 costs one request, while a steady 429 is given up
  // after the fifth.
  const std::vector<Case> cases = {
      {"outage", 500, 1, "fal.ai fetch: page 0: HTTP 500"},
      {"rate limited throughout", 429, 5, "fal.ai fetch: page 0: rate limited (HTTP 429) 5 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutedProvider provider;
    provider.on(kFirstPage, c.status, "{}");
    auto got = fetch_models(ample_time(), provider.endpoint(), kQuick);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(provider.requests().size(), c.requests);
  }
  RoutedProvider unreadable;
  unreadable.on(kFirstPage, 200, "<html>");
  auto got = fetch_models(ample_time(), unreadable.endpoint(), kQuick);
  ASSERT_FALSE(got);
  // Just the prefix is compared, which leaves the wording of the parse failure open.
  EXPECT_TRUE(got.error().starts_with("fal.ai fetch: page 0 unreadable: ")) << got.error();
}

// Once a page has been read, a later failure keeps its rows: the call succeeds and partial holds
// the reason, without the "fal.ai fetch: " that errors carry. The same status on page 0 would be
// an error.
TEST_F(FalList, ABreakAfterTheFirstPageIsAPartialList) {
  provider_.on(kFirstPage, 200, R"({"models":[)" + models_json(0, 2) + R"(],"next_cursor":"p1"})");
  provider_.on(page_after("p1"), 502, "{}");
  auto got = fetch_models(ample_time(), provider_.endpoint(), kQuick);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->rows.size(), 2u);
  EXPECT_EQ(got->partial, "page 1: HTTP 502");
}

TEST_F(FalList, WaitsNeverRunPastTheRunsEnd) {
  // A rate limit whose wait would end after the run's deadline ends the call at once.
  provider_.on(kFirstPage, 429, "{}");
  // A wait of ten minutes cannot fit into the one minute the run has left.
  const FalPacing slow{0ms, 10min, 0ms};
  const auto started = std::chrono::steady_clock::now();
  auto got = fetch_models({{}, started + std::chrono::minutes(1)}, provider_.endpoint(), slow);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "fal.ai fetch: page 0: " + std::string(kSyncOutOfTime));
  EXPECT_EQ(provider_.requests().size(), 1u);
  // The bound lies well under the one-minute deadline, so sleeping until the deadline and failing
  // then would not pass either.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // A stop during a wait ends it too.
  RoutedProvider limited;
  limited.on(kFirstPage, 429, "{}");
  std::stop_source stop;
  // Waits until the 429 request has been recorded, so the stop cannot come before the fetch has
  // sent anything. The thread is declared after limited and stop and therefore joins before they
  // are destroyed.
  std::jthread stopper([&] {
    while (limited.requests().empty()) std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  // With an hour left and a wait of five minutes, the deadline cannot be what ends this call; the
  // stop has to break the wait.
  auto stopped = fetch_models({stop.get_token(), std::chrono::steady_clock::now() + std::chrono::hours(1)},
                              limited.endpoint(), FalPacing{0ms, 5min, 0ms});
  ASSERT_FALSE(stopped);
  // A stop is reported as the bare constant, unlike running out of time, which names the page.
  EXPECT_EQ(stopped.error(), kSyncCancelled);
}

// 120 models need three pricing requests of 50, 50 and 20 ids. The stored key is what turns
// pricing on: the paging test stores none and sees no such request.
TEST_F(FalList, PricesComeInBatchesOfFiftyWithTheKey) {
  agents::testing::TestVault vault(5);
  ASSERT_TRUE(providers::set_provider_api_key_in_store("fal-ai", "fal-secret"));
  provider_.on(kFirstPage, 200, R"({"models":[)" + models_json(0, 50) + R"(],"next_cursor":"p1"})");
  provider_.on(page_after("p1"), 200, R"({"models":[)" + models_json(50, 100) + R"(],"next_cursor":"p2"})");
  provider_.on(page_after("p2"), 200, R"({"models":[)" + models_json(100, 120) + "]}");
  std::vector<std::string> asked;
  // RoutedProvider releases its own lock before it calls a route, so this handler has to guard the
  // list it shares with the test.
  std::mutex asked_mutex;
  auto pricing = [&](const RecordedRequest& r) {
    std::lock_guard lock(asked_mutex);
    asked.push_back(r.target);
    // A wrong or missing key gets no prices, so the price checks below also prove the header.
    if (r.header("authorization") != "Key fal-secret") return Reply::json(401, "{}");
    // The three batches get the same answer, so m0 to m5 are also named in replies to batches that
    // did not ask for them.
    return Reply::json(200, R"({"data":[
      {"endpoint_id":"fal-ai/m0","unit":"image","unit_price_usd":0.03},
      {"endpoint_id":"fal-ai/m1","unit":"gpu_second","unit_price_usd":0.001},
      {"endpoint_id":"fal-ai/m2","unit":"second","unit_price_usd":0.002},
      {"endpoint_id":"fal-ai/m3","unit":"request","unit_price_usd":0.5},
      {"endpoint_id":"fal-ai/m4","unit":"image"},
      {"endpoint_id":"fal-ai/m5","unit":"image","unit_price_usd":0.1},
      {"endpoint_id":"fal-ai/m5","unit":"image","unit_price_usd":0.2}]})");
  };
  // Builds the exact target for ids from..to: batch(0, 2) gives
  // /v1/models/pricing?endpoint_id=fal-ai%2Fm0&endpoint_id=fal-ai%2Fm1, with the slash in each id
  // encoded.
  auto batch = [](int from, int to) {
    std::string path = "/v1/models/pricing";
    for (int i = from; i < to; ++i) path += fmt::format("{}endpoint_id=fal-ai%2Fm{}", i == from ? '?' : '&', i);
    return path;
  };
  provider_.on(batch(0, 50), pricing);
  provider_.on(batch(50, 100), pricing);
  provider_.on(batch(100, 120), pricing);
  auto got = fetch_models(ample_time(), provider_.endpoint(), kQuick);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->rows.size(), 120u);
  // Equality of the whole list fixes the order of the batches and rules out a repeated or extra
  // request.
  EXPECT_EQ(asked, (V{batch(0, 50), batch(50, 100), batch(100, 120)}));
  const auto& r = got->rows;
  EXPECT_EQ(r[0].pricing->per_image, 0.03);
  EXPECT_FALSE(r[0].pricing->per_second);
  // The units gpu_second and second both end up in per_second.
  EXPECT_EQ(r[1].pricing->per_second, 0.001);
  EXPECT_EQ(r[2].pricing->per_second, 0.002);
  ASSERT_TRUE(r[3].pricing);  // another unit: a record without any price
  EXPECT_FALSE(r[3].pricing->per_image || r[3].pricing->per_second);
  // An item without unit_price_usd still makes a pricing record, just one with no price in it.
  ASSERT_TRUE(r[4].pricing);
  EXPECT_FALSE(r[4].pricing->per_image);
  EXPECT_EQ(r[5].pricing->per_image, 0.2);  // the later item counts
  EXPECT_FALSE(r[6].pricing);               // named by no pricing answer
}

}  // namespace
}  // namespace quillmere::catalog_sync::fal_ai
