// Web fetch against loopback pages: text and title by media type, the character limits, the
// refusals (binary types from the headers alone, a body past the limit counted after decoding,
// failed statuses, and addresses that are not public, also when a chat turn or a search left a
// connection to them open), and the final address after redirects.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "chat_engine/stream_call.h"
#include "http_client/public_address.h"
#include "internet_api/page_text.h"
#include "internet_api/web_fetch.h"
#include "internet_api/web_search.h"
#include "internet_fixture.h"
#include "support/brotli_bytes.h"
#include "support/fake_providers.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/zstd_bytes.h"

namespace quillmere::internet_api {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::brotli;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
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
  std::string zstd_bomb_;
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
    if (r.target == "/zstd-bomb") return page("text/plain", zstd_bomb_).with_header("Content-Encoding", "zstd");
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
  // A small compressed answer that decodes past the limit is stopped there, not inflated whole;
  // the zstd one (3 KiB) expands from one network read far past the limit.
  zstd_bomb_ = quillmere::testing::zstd(std::string(100u << 20, 'z'));
  for (const char* bomb : {"/bomb", "/zstd-bomb"})
    EXPECT_EQ(web_fetch(server_.base_url() + bomb, std::nullopt).error(),
              "Failed to read body: the answer is larger than 10 MiB")
        << bomb;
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

// A sink for a chat turn whose deltas the test does not look at.
class DiscardingSink : public chat_stream::StreamSink {
 public:
  chat_stream::SendResult send(chat_stream::StreamDelta) override { return {}; }
};

class GuardedFetchTest : public testing::InternetTest {
 protected:
  ~GuardedFetchTest() override { http_client::count_loopback_port_as_public_for_tests(0); }
};

TEST_F(GuardedFetchTest, AConnectionThatAChatTurnOrASearchLeftOpenIsNotUsed) {
  // A model server and the search host of the settings, both on this computer, both keeping
  // their connections open for the next request as such servers do.
  FakeProvider model(FakeDialect::kOpenAi, "sk-local", [](const Json&, const RecordedRequest&) {
    FakeProvider::StreamScript answer;
    answer.pieces = {"Hello", " there."};
    Reply r = FakeProvider::openai_stream(answer);
    r.keep_alive = true;
    return r;
  });
  LoopbackHttpServer search_host([](const RecordedRequest&) {
    Reply r = page("text/html", R"(<a class="result__a" href="https://a.example/">A</a>)");
    r.keep_alive = true;
    return r;
  });
  use_hosts(search_host.base_url());
  // A server on the internet (so the guard sees it) that sends the fetch on to either of them.
  LoopbackHttpServer outside([&](const RecordedRequest& r) {
    Reply moved = page("text/plain", "");
    moved.status = 302;
    return moved.with_header("Location",
                             r.target == "/model" ? model.base_url() + "/models" : search_host.base_url() + "/html/");
  });
  http_client::count_loopback_port_as_public_for_tests(outside.port());

  auto chat_turn = [&] {
    chat_engine::StreamCallInput in;
    in.provider_id = "openai";
    in.base_url = model.base_url();
    in.model = "local-model";
    in.api_key = "sk-local";
    in.messages = Json::array({{{"role", "user"}, {"content", "hello"}}});
    chat_stream::RunAbort abort;
    auto turn = chat_engine::call_chat_completion_with_tools_stream(in, std::make_shared<DiscardingSink>(), abort);
    return turn.has_value();
  };
  auto search = [] { return web_search("local", 1).has_value(); };
  struct Case {
    const char* service;
    std::function<bool()> use;
    const LoopbackHttpServer& server;
    std::string direct;
    std::string redirected;
  };
  const Case cases[] = {
      {"chat turn", chat_turn, model.server(), model.base_url() + "/models", outside.base_url() + "/model"},
      {"search", search, search_host, search_host.base_url() + "/html/", outside.base_url() + "/search"},
  };
  const std::string refusal = "Fetch failed: the address 127.0.0.1 is not public (loopback)";
  auto fetched = [](const std::string& url) {
    auto out = web_fetch(url, std::nullopt);
    return out ? "fetched: " + out->text : out.error();
  };
  for (const Case& c : cases) {
    for (const std::string& url : {c.direct, c.redirected}) {
      SCOPED_TRACE(std::string(c.service) + ", then a fetch of " + url);
      EXPECT_EQ(fetched(url), refusal);
      ASSERT_TRUE(c.use());
      EXPECT_EQ(fetched(url), refusal);
    }
    // The service saw its own two requests only.
    EXPECT_EQ(c.server.requests().size(), 2u) << c.service;
  }
}

}  // namespace
}  // namespace quillmere::internet_api
