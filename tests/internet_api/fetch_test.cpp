// Web fetch against loopback pages: text and title by media type, the character limits, the
// refusals (binary types from the headers alone, a body past the limit counted after decoding,
// failed statuses, and addresses that are not public), and the final address after redirects.
#include <gtest/gtest.h>

#include <chrono>

#include "http_client/public_address.h"
#include "internet_api/page_text.h"
#include "internet_api/web_fetch.h"
#include "support/brotli_bytes.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::internet_api {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::brotli;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

Reply page(std::optional<std::string> content_type, std::string body) {
  Reply r = Reply::json(200, std::move(body));
  r.headers.clear();
  if (content_type) r.headers.emplace_back("Content-Type", *content_type);
  return r;
}

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() { http_client::allow_loopback_for_tests(true); }
  ~FetchTest() override { http_client::allow_loopback_for_tests(false); }

  quillmere::testing::TempDataDir data_;
  std::string long_text_ = std::string(40000, 'a');
  const std::string bomb_ = brotli(std::string(11u << 20, 'b'));  // a few hundred bytes on the wire
  LoopbackHttpServer server_{[this](const RecordedRequest& r) {
    if (r.target == "/article")
      return page("text/html; charset=utf-8",
                  "<html><head><title>A &amp; B</title></head><body><p>x</p><script>y</script><p>z</p></body></html>");
    if (r.target == "/moved") return page("text/plain", "").with_header("Location", "/article");
    if (r.target == "/upper") return page("TEXT/HTML", "  <b>kept</b>  ");
    if (r.target == "/rss") return page("application/rss+xml", "<rss><title>Feed</title><i>item</i></rss>");
    if (r.target == "/json") return page("application/json", "  {\"a\": 1}\n");
    if (r.target == "/untyped") return page(std::nullopt, "\u00e9\u00e9\u00e9");
    if (r.target == "/long") return page("text/plain", long_text_);
    if (r.target == "/huge") return page("text/plain", std::string(10'485'761, 'h'));
    if (r.target == "/bomb") return page("text/plain", bomb_).with_header("Content-Encoding", "br");
    if (r.target == "/image") {
      // The body would take far longer than the test waits: a refusal must come from the headers.
      Reply image = page("image/png", "\x89PNG");
      image.pieces.push_back({20s, "rest"});
      return image;
    }
    return page("text/plain", "gone");
  }};
};

TEST_F(FetchTest, PagesGiveTextAndTitleByTheirMediaType) {
  auto article = web_fetch(server_.base_url() + "/article", std::nullopt);
  ASSERT_TRUE(article) << article.error();
  EXPECT_EQ(article->title, "A & B");
  EXPECT_EQ(article->text, "x\nz");
  EXPECT_EQ(article->content_type, "text/html");
  EXPECT_EQ(article->length, 3u);
  const RecordedRequest sent = server_.requests().back();
  EXPECT_EQ(sent.header("accept"), "text/html,application/xhtml+xml,text/plain,application/json,application/xml,*/*;q=0.8");
  EXPECT_NE(sent.header("user-agent").value_or("").find("Quillmere-Desktop/1.0"), std::string::npos);

  struct Case {
    const char* path;
    const char* type;
    const char* title;
    const char* text;
    std::size_t length;
  };
  for (const Case& c : std::vector<Case>{{"/upper", "TEXT/HTML", "", "<b>kept</b>", 11},  // html test is case-sensitive
                                         {"/rss", "application/rss+xml", "Feed", "Feed\nitem", 9},
                                         {"/json", "application/json", "", "{\"a\": 1}", 8},
                                         {"/untyped", "text/plain", "", "\u00e9\u00e9\u00e9", 3}}) {
    auto out = web_fetch(server_.base_url() + c.path, std::nullopt);
    ASSERT_TRUE(out) << c.path << ": " << out.error();
    EXPECT_EQ(out->content_type, c.type) << c.path;
    EXPECT_EQ(out->title, c.title) << c.path;
    EXPECT_EQ(out->text, c.text) << c.path;
    EXPECT_EQ(out->length, c.length) << c.path;
  }
}

TEST_F(FetchTest, RedirectsAreFollowedAndTheFinalAddressKept) {
  auto moved = web_fetch(server_.base_url() + "/moved", std::nullopt);
  ASSERT_TRUE(moved) << moved.error();  // a 200 with a Location is an answer, not a redirect
  EXPECT_EQ(moved->final_url, server_.base_url() + "/moved");
  EXPECT_EQ(moved->length, 0u);
  LoopbackHttpServer redirecting([&](const RecordedRequest& r) {
    if (r.target == "/start") return Reply::json(302, "").with_header("Location", server_.base_url() + "/article");
    return Reply::json(404, "");
  });
  auto out = web_fetch(redirecting.base_url() + "/start", std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->url, redirecting.base_url() + "/start");
  EXPECT_EQ(out->final_url, server_.base_url() + "/article");
  EXPECT_EQ(out->title, "A & B");
}

TEST_F(FetchTest, TheTextIsCutAtTheCallersLimitWithinTheCeiling) {
  struct Case {
    std::optional<std::size_t> max;
    std::size_t kept;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, kDefaultFetchChars}, {50000, kMaxFetchChars}, {500, 500}}) {
    auto out = web_fetch(server_.base_url() + "/long", c.max);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->text, std::string(c.kept, 'a') + std::string(kTruncatedMarker));
    EXPECT_EQ(out->length, c.kept + 13);
  }
  auto zero = web_fetch(server_.base_url() + "/long", 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->text, std::string(kTruncatedMarker));
  EXPECT_EQ(zero->length, 13u);
  long_text_ = std::string(kDefaultFetchChars, 'a');
  EXPECT_EQ(web_fetch(server_.base_url() + "/long", std::nullopt)->text, long_text_);
}

TEST_F(FetchTest, RefusalsSayWhy) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(web_fetch(server_.base_url() + "/image", std::nullopt).error(),
            "Refusing to fetch binary content of type 'image/png'. Provide a text or HTML URL.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  EXPECT_EQ(web_fetch(server_.base_url() + "/huge", std::nullopt).error(),
            "Failed to read body: the answer is larger than 10 MiB");
  // A small compressed answer that decodes past the limit is stopped there, not inflated whole.
  EXPECT_EQ(web_fetch(server_.base_url() + "/bomb", std::nullopt).error(),
            "Failed to read body: the answer is larger than 10 MiB");
  LoopbackHttpServer missing([](const RecordedRequest&) { return Reply::json(404, "{}"); });
  EXPECT_EQ(web_fetch(missing.base_url() + "/x", std::nullopt).error(),
            "Fetch failed: HTTP status 404 for " + missing.base_url() + "/x");
  EXPECT_TRUE(web_fetch("ftp://example.org/file", std::nullopt).error().starts_with("Fetch failed: "));

  // Without the tests' allowance, the program's own loopback services are out of reach; the
  // private network and the metadata address always are.
  http_client::allow_loopback_for_tests(false);
  EXPECT_EQ(web_fetch(server_.base_url() + "/article", std::nullopt).error(),
            "Fetch failed: the address 127.0.0.1 is not public (loopback)");
  EXPECT_EQ(web_fetch("http://169.254.169.254/latest/meta-data/", std::nullopt).error(),
            "Fetch failed: the address 169.254.169.254 is not public (link-local)");
  EXPECT_EQ(web_fetch("http://10.0.0.8:8080/", std::nullopt).error(),
            "Fetch failed: the address 10.0.0.8 is not public (private)");
}

}  // namespace
}  // namespace quillmere::internet_api
