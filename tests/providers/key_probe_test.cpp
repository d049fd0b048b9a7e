// test_provider_api_key makes one real request per dialect through the HTTP client.
#include <gtest/gtest.h>

#include "provider_fixture.h"
#include "providers/registry.h"
#include "support/loopback_http.h"

namespace quillmere::providers {
namespace {

using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using testing::ProviderTest;

// Points three providers at one local server, each under its own path, and reads the recorded
// requests to see where the key test went and how it sent the key. The same server then plays a
// refusal and an outage.
TEST_F(ProviderTest, TheKeyTestAsksTheProviderInItsDialect) {
  int status = 200;
  // The handler holds status by reference, so changing the variable before a call sets the reply
  // to that call.
  LoopbackHttpServer server([&](const RecordedRequest&) { return Reply::json(status, R"({"data":[]})"); });
  ProviderRegistry reg;
  for (std::string id : {"openai", "anthropic", "google"})
    reg.providers.push_back({id, id, server.base_url() + "/" + id + "/", {}, std::nullopt, true, std::nullopt});
  // Saved before the keys are set, so the key test finds the loopback URLs in the records.
  ASSERT_TRUE(save_provider_registry(data_.located(), reg));
  const std::string key = "sk-test-SECRET-42";
  for (std::string id : {"openai", "anthropic", "google"})
    ok("set_provider_api_key", {{"input", {{"provider_id", id}, {"api_key", key}}}});

  for (std::string id : {"openai", "anthropic", "google"})
    EXPECT_EQ(ok("test_provider_api_key", {{"input", {{"provider_id", id}}}})["has_api_key"], true) << id;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Requests arrive in loop order. The base URLs end in a slash, yet the path has a single one
  // before "models"; the anthropic dialect adds "v1/" itself.
  EXPECT_EQ(seen[0].target, "/openai/models");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + key);
  EXPECT_EQ(seen[1].target, "/anthropic/v1/models");
  EXPECT_EQ(seen[1].header("x-api-key"), key);
  EXPECT_EQ(seen[1].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[2].target, "/google/models");
  EXPECT_EQ(seen[2].header("x-goog-api-key"), key);
  // The google key travels in a header and must not show up in the URL.
  EXPECT_EQ(seen[2].target.find(key), std::string::npos);

  status = 401;
  const std::string rejected = error("test_provider_api_key", {{"input", {{"provider_id", "openai"}}}});
  EXPECT_EQ(rejected, "Provider 'openai' rejected the API key (HTTP 401).");
  status = 503;
  EXPECT_EQ(error("test_provider_api_key", {{"input", {{"provider_id", "openai"}}}}),
            "The key test of provider 'openai' got HTTP 503.");
  // Without a key nothing is sent.
  ok("remove_provider_api_key", {{"input", {{"provider_id", "openai"}}}});
  EXPECT_EQ(ok("test_provider_api_key", {{"input", {{"provider_id", "openai"}}}})["has_api_key"], false);
  // Three successful tests, the 401 and the 503 make five; the call without a key adds none.
  EXPECT_EQ(server.requests().size(), 5u);

  // A peer that is gone: the error names the failure, never the key.
  reg.providers[1].base_url = "http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()) + "/" + key;
  // Entry 1 is anthropic. Its new URL contains the key, so an error text that quoted the URL would
  // give it away.
  ASSERT_TRUE(save_provider_registry(data_.located(), reg));
  const std::string gone = error("test_provider_api_key", {{"input", {{"provider_id", "anthropic"}}}});
  EXPECT_TRUE(gone.starts_with("The key test of provider 'anthropic' failed: ")) << gone;
  EXPECT_EQ(gone.find(key), std::string::npos) << gone;
}

}  // namespace
}  // namespace quillmere::providers
