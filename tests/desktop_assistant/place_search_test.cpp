// place_search against a loopback geocoder speaking HTTP and GeoJSON (its address the setting):
// the query and limit sent, the labels and coordinates read, and the failures in the agent's words.
#include <gtest/gtest.h>

#include "desktop_assistant/place_search.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using nlohmann::json;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;

// Four features, each with its own twist: a name equal to its city, an address without geometry, a
// blank name with half a coordinate pair, and a country that is not text. GeoJSON puts the
// longitude first.
const char* kFeatures = R"({"type":"FeatureCollection","features":[
  {"geometry":{"type":"Point","coordinates":[13.3777,52.5251]},
   "properties":{"name":"Main Station","city":"Main Station","country":"Germany"}},
  {"properties":{"street":"Bahnhofstraße","housenumber":"12","postcode":"10115","city":"Berlin","country":"Germany"}},
  {"geometry":{"coordinates":[1.5]},"properties":{"name":" ","osm_id":5}},
  {"properties":{"name":"Seventh","country":7}}]})";

TEST(PlaceSearch, SendsTheQueryAndReadsTheFeatures) {
  LoopbackHttpServer server([](const auto&) { return Reply::json(200, kFeatures); });
  // The base address ends in a slash here and has none in the next test; the request path below
  // still has a single slash before "api".
  ScopedEnv base("QUILLMERE_GEOCODER_URL", server.base_url() + "/");
  // The query is trimmed before it is sent and echoed, and the limit of 25 is cut to 10.
  auto found = place_search({{"query", "  Köln Hbf "}, {"limit", 25}});
  ASSERT_TRUE(found) << found.error();
  // Three places from four features, as the blank name leaves nothing for a label. "Main Station"
  // appears once though name and city both hold it, the numeric country is skipped, and a feature
  // without geometry has no "lat" or "lon".
  EXPECT_EQ(*found, (json{{"query", "Köln Hbf"},
                          {"count", 3},
                          {"places",
                           {{{"label", "Main Station, Germany"}, {"lat", 52.5251}, {"lon", 13.3777}},
                            {{"label", "Bahnhofstraße, 12, 10115, Berlin, Germany"}},
                            {{"label", "Seventh"}}}}}));
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/?q=K%C3%B6ln%20Hbf&limit=10");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
}

TEST(PlaceSearch, LimitBoundsAndTheFeaturesKept) {
  LoopbackHttpServer server([](const auto&) { return Reply::json(200, kFeatures); });
  ScopedEnv base("QUILLMERE_GEOCODER_URL", server.base_url());
  // Numbers below 1 are raised to 1. A null here means that the parameter is left out, and both
  // that and the text "3" give the default of 6.
  const std::pair<json, std::string> cases[] = {{0, "limit=1"}, {-4, "limit=1"}, {json(), "limit=6"}, {"3", "limit=6"}};
  for (const auto& [limit, expected] : cases) {
    json params{{"query", "abc"}};
    if (!limit.is_null()) params["limit"] = limit;
    ASSERT_TRUE(place_search(params));
    // The server outlives the loop and collects every request, so the last one belongs to the
    // current case.
    EXPECT_TRUE(server.requests().back().target.ends_with(expected)) << limit.dump();
  }
  // Only the first `limit` features are read, a dropped one included.
  EXPECT_EQ((*place_search({{"query", "abc"}, {"limit", 1}}))["count"], 1);
  // The third feature uses up one of the three places read and is then dropped, which leaves two;
  // the fourth is not read to make up for it.
  EXPECT_EQ((*place_search({{"query", "abc"}, {"limit", 3}}))["count"], 2);
}

TEST(PlaceSearch, Failures) {
  // The length is checked against a minimum of 3, so two characters are refused, while a query of
  // blanks counts as missing.
  EXPECT_EQ(place_search({{"query", "ab"}}).error(), "place_search requires a 'query' of at least 3 characters");
  EXPECT_EQ(place_search({{"query", "  "}}).error(), "Missing required parameter: query");
  {
    // Each block has its own server and address setting, which end with the block, so one failure
    // cannot affect the next.
    LoopbackHttpServer server([](const auto&) { return Reply::json(429, "{}"); });
    ScopedEnv base("QUILLMERE_GEOCODER_URL", server.base_url());
    EXPECT_EQ(place_search({{"query", "abc"}}).error(),
              "place_search failed (HTTP 429): the address service is rate-limiting or unavailable, try again later");
  }
  {
    LoopbackHttpServer server([](const auto&) { return Reply::json(200, "<html>"); });
    ScopedEnv base("QUILLMERE_GEOCODER_URL", server.base_url());
    // Only the start is compared, since the rest of the message is the detail of the parse
    // failure.
    EXPECT_TRUE(place_search({{"query", "abc"}}).error().starts_with("place_search could not parse the response: "));
  }
  {
    LoopbackHttpServer server([](const auto&) {
      Reply r;
      // The server accepts the request but sends no status line, so the call can end only when the
      // client stops waiting or the connection fails.
      r.fault = Reply::Fault::kStallBeforeStatus;
      return r;
    });
    ScopedEnv base("QUILLMERE_GEOCODER_URL", server.base_url());
    EXPECT_TRUE(place_search({{"query", "abc"}}).error().starts_with("place_search request failed: "));
  }
}

}  // namespace
}  // namespace quillmere::desktop_assistant
