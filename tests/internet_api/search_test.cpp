// Web search against loopback servers that answer like the three services: what each request
// carries, how each answer is read, the counts, the switched-off search, and the failures.
#include <gtest/gtest.h>

#include "internet_api/settings.h"
#include "internet_api/web_search.h"
#include "internet_fixture.h"
#include "support/loopback_http.h"

namespace quillmere::internet_api {
namespace {

using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using testing::InternetTest;
using Json = nlohmann::json;

Json brave_results(int n) {
  Json results = Json::array();
  for (int i = 0; i < n; ++i)
    results.push_back({{"title", "T" + std::to_string(i)}, {"url", "https://r" + std::to_string(i) + ".example/"},
                       {"description", "D" + std::to_string(i)}});
  return {{"web", {{"results", results}}}};
}

// Serper's list sits under organic and names the address link, not url. The snippet is the same
// for each entry, so tests tell results apart by title or link.
Json serper_results(int n) {
  Json organic = Json::array();
  for (int i = 0; i < n; ++i)
    organic.push_back({{"title", "S" + std::to_string(i)}, {"link", "https://s" + std::to_string(i) + ".example/"},
                       {"snippet", "snip"}});
  return {{"organic", organic}};
}

// Starts from a JSON reply and then replaces the whole header list, so the content type is
// text/html alone and not a second value beside the JSON one.
Reply html(std::string body) {
  Reply r = Reply::json(200, std::move(body));
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  return r;
}

// One loopback server plays all three services. Its handler reads the fields below when a request
// arrives, so a test changes an answer by assigning to a field between two searches.
class SearchTest : public InternetTest {
 protected:
  // The members are built before this body runs, so the server already has its address when the
  // hosts are pointed at it.
  SearchTest() { use_hosts(server_.base_url()); }

  // Goes through the settings command, which clamps the count before storing it. A test that needs
  // a stored count out of range has to write the file itself.
  void save(const std::string& provider, int count) {
    ok("internet_save_settings", {{"input", {{"search_provider", provider}, {"max_results", count}}}});
  }
  // Takes everything after "count=", which works because count is the last parameter of the Brave
  // address: "?q=q&count=7" gives "7". It needs at least one recorded request, since back() on an
  // empty list is undefined.
  std::string count_sent() const {
    auto target = server_.requests().back().target;
    return target.substr(target.find("count=") + 6);
  }

  // Thirty results are more than the largest count of 20, so a shorter list in a test shows that
  // the client cut it, not that the server ran out.
  Json brave_answer_ = brave_results(30);
  Json serper_answer_ = serper_results(30);
  std::string ddg_page_;
  int status_ = 200;
  // Declared last on purpose of order: the fields its handler reads are built before the server
  // and destroyed after it. The status is checked before the path, so one failing status applies
  // to whichever service is asked.
  LoopbackHttpServer server_{[this](const RecordedRequest& r) {
    if (status_ != 200) return Reply::json(status_, R"({"error":"no"})");
    if (r.target.starts_with("/res/v1/web/search")) return Reply::json(200, brave_answer_.dump());
    if (r.target == "/search") return Reply::json(200, serper_answer_.dump());
    return html(ddg_page_);
  }};
};

TEST_F(SearchTest, BraveIsAskedWithItsKeyAndItsResultsMapped) {
  ok("internet_set_api_key", {{"input", {{"provider", "brave"}, {"api_key", "brave-secret"}}}});
  // No provider was saved, so the stored Brave key alone makes the automatic choice Brave. The
  // server ignores the count and sends 30 results, so getting 3 proves the client trims the list.
  auto out = web_search("rust & c++", 3);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->provider, "brave");
  EXPECT_EQ(out->query, "rust & c++");
  ASSERT_EQ(out->results.size(), 3u);
  EXPECT_EQ(out->results[2].title, "T2");
  EXPECT_EQ(out->results[2].url, "https://r2.example/");
  EXPECT_EQ(out->results[2].snippet, "D2");
  const RecordedRequest sent = server_.requests().back();
  EXPECT_EQ(sent.method, "GET");
  // In the query a blank becomes +, & becomes %26 and + becomes %2B. Left as they are, the & would
  // end the q parameter and each + would be read as a blank.
  EXPECT_EQ(sent.target, "/res/v1/web/search?q=rust+%26+c%2B%2B&count=3");
  EXPECT_EQ(sent.header("x-subscription-token"), "brave-secret");
  EXPECT_EQ(sent.header("accept-encoding"), "gzip");
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_NE(sent.header("user-agent").value_or("").find("Quillmere-Desktop/1.0"), std::string::npos);

  // An empty answer is a success; a missing description is an empty snippet; a field of the
  // wrong kind makes the answer unreadable.
  brave_answer_ = Json::object();
  EXPECT_TRUE(web_search("q", 3)->results.empty());
  // The address is null here and the description is absent; both come out as empty strings, and
  // the result is kept.
  brave_answer_ = {{"web", {{"results", {{{"title", "only"}, {"url", nullptr}}}}}}};
  auto partial = web_search("q", 3);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->results[0].snippet, "");
  EXPECT_EQ(partial->results[0].url, "");
  brave_answer_ = {{"web", {{"results", {{{"title", 5}}}}}}};
  EXPECT_TRUE(web_search("q", 3).error().starts_with("Brave search parse failed: "));
  // The handler reads this at the next request, so the same Brave search now meets a 401.
  status_ = 401;
  const std::string failed = web_search("q", 3).error();
  EXPECT_TRUE(failed.starts_with("Brave search request failed: HTTP status 401")) << failed;
}

TEST_F(SearchTest, SerperIsPostedTheQueryAndCountAndKeepsTheFirstResults) {
  save("serper", 5);
  ok("internet_set_api_key", {{"input", {{"provider", "serper"}, {"api_key", "serper-secret"}}}});
  // Without a count in the call, the stored 5 is used. It is sent as num and also cuts the 30
  // results, so the last one kept is index 4.
  auto out = web_search("latest news", std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->provider, "serper");
  ASSERT_EQ(out->results.size(), 5u);
  EXPECT_EQ(out->results[4].url, "https://s4.example/");
  const RecordedRequest sent = server_.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/search");
  // The body is compared as text, so the key order, q before num, and the lack of spaces are part
  // of the check.
  EXPECT_EQ(sent.body, R"({"q":"latest news","num":5})");
  EXPECT_EQ(sent.header("x-api-key"), "serper-secret");
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(SearchTest, CountsComeFromTheCallOrTheSettingsAndAreClamped) {
  ok("internet_set_api_key", {{"input", {{"provider", "brave"}, {"api_key", "k"}}}});
  struct Case {
    int stored;
    std::optional<std::uint32_t> given;
    const char* sent;
  };
  // No count takes the stored 7, a given 0 is raised to 1, a given 100 is lowered to 20, and a
  // given 4 wins over the stored 5.
  for (const Case& c : std::vector<Case>{{7, std::nullopt, "7"}, {7, 0, "1"}, {7, 100, "20"}, {5, 4, "4"}}) {
    save("auto", c.stored);
    ASSERT_TRUE(web_search("q", c.given));
    EXPECT_EQ(count_sent(), c.sent) << c.stored;
  }
  // A stored count beyond the range (written by hand) is clamped where it is used.
  quillmere::testing::write_file(data_.data() / "internet_settings.json", R"({"max_results": 50})");
  auto out = web_search("q", std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(count_sent(), "20");
  // The clamped count limits the returned list as well as the request: 20 of the 30 results
  // remain.
  EXPECT_EQ(out->results.size(), 20u);
}

TEST_F(SearchTest, DuckDuckGoPagesAreParsedAndAnEmptyPageIsAFailure) {
  ddg_page_ = R"(<a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2F&amp;rut=x">A</a>)"
              R"(<a class="result__snippet">about a</a>)";
  auto out = web_search("q r", 5);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->provider, "duckduckgo");
  ASSERT_EQ(out->results.size(), 1u);
  EXPECT_EQ(out->results[0].url, "https://a.example/");
  EXPECT_EQ(server_.requests().back().target, "/html/?q=q+r&kl=wt-wt");
  EXPECT_EQ(server_.requests().back().header("accept-language"), "en-US,en;q=0.9");

  ddg_page_ = "<html><body>No results.</body></html>";
  EXPECT_EQ(web_search("odd query", 5).error(),
            "DuckDuckGo returned no parseable results for 'odd query'. If this persists, add a Brave or Serper API "
            "key in Settings \u2192 Plugins \u2192 Internet.");
  // This is 10 × 1024 × 1024 + 1 bytes, one more than 10 MiB. The body ends as a read failure,
  // before the check for parseable results is reached.
  ddg_page_ = std::string(10'485'761, 'x');
  EXPECT_TRUE(web_search("q", 5).error().starts_with("DuckDuckGo read failed: ")) << web_search("q", 5).error();
  status_ = 503;
  EXPECT_TRUE(web_search("q", 5).error().starts_with("DuckDuckGo search request failed: HTTP status 503"));
}

TEST_F(SearchTest, ASwitchedOffOrUnreadableSettingSendsNothing) {
  save("none", 5);
  EXPECT_EQ(error("internet_test_search"), "Web search is disabled in Settings \u2192 Plugins \u2192 Internet.");
  // A torn file is not taken for "auto": the search fails instead of running.
  quillmere::testing::write_file(data_.data() / "internet_settings.json", R"({"search_provider": "no)");
  EXPECT_NE(web_search("q", 5).error().find("is unusable"), std::string::npos);
  // The list covers the whole test, so neither the disabled search nor the one with the torn file
  // reached the server.
  EXPECT_TRUE(server_.requests().empty());
}

// No count is saved, so the default of 5 would apply to an ordinary search; the 3 in the request
// shows that the test search brings its own count.
TEST_F(SearchTest, TheTestSearchAsksForThreeResultsOfQuillmere) {
  ok("internet_set_api_key", {{"input", {{"provider", "brave"}, {"api_key", "k"}}}});
  auto out = ok("internet_test_search");
  EXPECT_EQ(out["provider"], "brave");
  EXPECT_EQ(out["query"], "Quillmere");
  EXPECT_EQ(out["results"].size(), 3u);
  EXPECT_EQ(out["results"][0], (Json{{"title", "T0"}, {"url", "https://r0.example/"}, {"snippet", "D0"}}));
  EXPECT_EQ(server_.requests().back().target, "/res/v1/web/search?q=Quillmere&count=3");
}

}  // namespace
}  // namespace quillmere::internet_api
