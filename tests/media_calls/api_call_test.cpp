/*
 * Checks how provider calls find their host, word their failures and fetch media files. The
 * status_error test works on plain text, while the others use a fixture with a local server. There
 * a test sets the answer, starts a call, posts or fetches, and then reads the recorded requests.
 * The API key has to reach the provider's header but must appear neither in an error nor in a
 * media fetch.
 */
#include "media_calls/api_call.h"

#include <gtest/gtest.h>

#include "support/media_provider_fixture.h"

namespace quillmere::media_calls {
namespace {

using quillmere::testing::Reply;

TEST(StatusError, ExcerptIsCappedFlattenedAndRedacted) {
  EXPECT_EQ(status_error(500, "", {}), "HTTP 500");
  EXPECT_EQ(status_error(401, "{\"error\":\"bad key sk-abc\"}\n", {"sk-abc"}),
            "HTTP 401: {\"error\":\"bad key [redacted]\"}");
  // The é takes two bytes in UTF-8 and begins on the last byte within the cap. Cutting at the cap
  // would split it, so the whole character is dropped before the ellipsis.
  const std::string long_body = std::string(kErrorBodyExcerpt - 1, 'x') + "é and more";
  const std::string capped = status_error(429, long_body, {});
  EXPECT_TRUE(capped.ends_with(std::string(kErrorBodyExcerpt - 1, 'x') + "…")) << capped;
  // Carriage return and line feed each become a space, hence the two spaces.
  EXPECT_EQ(status_error(503, "line one\r\nline two", {}), "HTTP 503: line one  line two");
}

class ApiCall : public quillmere::testing::MediaProviderTest {
 protected:
  ApiCall() : MediaProviderTest("mistral", "MISTRAL_API_KEY") {}
  static constexpr Provider kProvider{"mistral", "https://api.mistral.ai", "/v1", "no key"};
};

TEST_F(ApiCall, HostsComeFromTheSettingWithTheLiveHostAsDefault) {
  EXPECT_EQ(api_base("mistral", "https://api.mistral.ai", "/v1").value(), base_url() + "/v1");
  EXPECT_EQ(api_base("xai", "https://api.x.ai", "/v1").value(), "https://api.x.ai/v1");
  // The slash at the end of the setting must not double up with the one that begins /v1.
  write_hosts({{"xai", "http://127.0.0.1:9/"}});
  EXPECT_EQ(api_base("xai", "https://api.x.ai", "/v1").value(), "http://127.0.0.1:9/v1");
  // A host that is not a string is an error naming the file; falling back to the live host would
  // hide the bad setting.
  quillmere::testing::write_file(media_hosts_file(data_.located()), "{\"xai\": 5}");
  auto unusable = api_base("xai", "https://api.x.ai", "/v1");
  ASSERT_FALSE(unusable);
  EXPECT_NE(unusable.error().find("media_hosts.json"), std::string::npos) << unusable.error();
}

TEST_F(ApiCall, ErrorAnswersCarryTheirStatusAndARedactedExcerpt) {
  answer([](const auto&) {
    return Reply::json(429, std::string(R"({"message":"rate limited for key )") + std::string(kKey) + "\"}");
  });
  auto call = start_call(kProvider, "");
  ASSERT_TRUE(call);
  auto body = post_json(*call, "/embeddings", {{"model", "m"}});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), R"(HTTP 429: {"message":"rate limited for key [redacted]"})");
  ASSERT_EQ(requests().size(), 1u);
  // The real key went out in the header, so the redaction above was put to the test.
  EXPECT_EQ(requests()[0].header("authorization").value_or(""), "Bearer " + std::string(kKey));
}

TEST_F(ApiCall, AnOutageIsTheClientsOwnText) {
  answer([](const auto&) {
    // The connection closes before a status line, so there is no HTTP status to report.
    Reply r = Reply::json(200, "{}");
    r.fault = Reply::Fault::kCloseBeforeStatus;
    return r;
  });
  auto call = start_call(kProvider, "");
  ASSERT_TRUE(call);
  auto body = post_json(*call, "/embeddings", {{"model", "m"}});
  ASSERT_FALSE(body);
  EXPECT_FALSE(body.error().empty());
  EXPECT_EQ(body.error().find(kKey), std::string::npos);
}

TEST_F(ApiCall, AFetchedMediaFileIsPublicKeptToItsLimitAndCarriesNoKey) {
  answer([](const auto&) { return Reply::json(200, std::string(4096, 'x')); });
  // The limit is inclusive: 4096 bytes pass at 4096 and fail at 4095.
  EXPECT_EQ(fetch_media(base_url() + "/image.png", 4096).value().size(), 4096u);
  auto too_large = fetch_media(base_url() + "/image.png", 4095);
  ASSERT_FALSE(too_large);
  ASSERT_EQ(requests().size(), 2u);
  for (const auto& r : requests()) EXPECT_FALSE(r.header("authorization"));

  // Outside the tests, an answer naming a loopback address is not fetched.
  http_client::allow_loopback_for_tests(false);
  auto local = fetch_media(base_url() + "/image.png");
  ASSERT_FALSE(local);
  EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace quillmere::media_calls
