// The web-search plugin: its description, how it reads a call's parameters, the routing by tool
// name, and the approval switches of the agent's binding (a gated call runs only with the user's
// proof from its card, and without one nothing is sent), against a loopback search page and a
// loopback web page.
#include <gtest/gtest.h>

#include <filesystem>

#include "http_client/public_address.h"
#include "codec/nlohmann_bridge.h"
#include "internet_plugin/plugin.h"
#include "plugins/registry.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::internet_plugin {
namespace {

using json = nlohmann::json;
using plugins::ToolCategory;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::write_file;

// The page holds three results, each a different case: a redirect link with escaped characters, a
// direct link, and a link with no snippet. Three is therefore the most a search in these tests can
// return, even when the count allows more.
constexpr const char* kResultsPage =
    R"(<div><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fone.example%2F&amp;rut=x">One</a>
<a class="result__snippet" href="#">first &amp; best</a></div>
<div><a class="result__a" href="https://two.example/">Two</a><a class="result__snippet">second</a></div>
<div><a class="result__a" href="https://three.example/">Three</a></div>)";

// Replaces the header list of a JSON reply, so the client sees the given content type and no
// other.
Reply typed(std::string type, std::string body) {
  Reply r = Reply::json(200, std::move(body));
  r.headers = {{"Content-Type", std::move(type)}};
  return r;
}

// Sets up a data folder and one loopback server that acts both as the search service and as a web
// site. Tests write an agent's bindings with bind, run a tool with call, and use requests to see
// whether anything was sent.
class WebSearchPluginTest : public ::testing::Test {
 protected:
  WebSearchPluginTest() {
    // The pages live on a loopback address, which the client does not accept without this switch.
    // It is set outside the fixture's own members, so the destructor must turn it off again or
    // later tests would inherit it.
    http_client::allow_loopback_for_tests(true);
    // Points DuckDuckGo at the loopback server. No search key is stored, so the automatic provider
    // choice lands there.
    write_file(data_.data() / "system" / "internet" / "hosts.json",
               json{{"duckduckgo", server_.base_url()}}.dump());
  }
  ~WebSearchPluginTest() override { http_client::allow_loopback_for_tests(false); }

  // Writes the agent's whole bindings file, so a second call for the same agent replaces the first
  // set and does not add to it.
  void bind(const std::string& agent, json bindings) {
    write_file(data_.data() / "agents" / agent / "plugin_bindings.json", json{{"bindings", bindings}}.dump());
  }

  // Returns the tool's category together with its result, so a test can check the category on a
  // refusal too. The default agent has no bindings file until a test writes one, which leaves its
  // calls ungated.
  plugins::Outcome call(std::string_view tool, json parameters, std::optional<std::string> agent = "scribe",
                        std::optional<utils::ApprovalProof> approval = std::nullopt) {
    return execute_tool(tool, CallContext{.parameters = parameters, .agent_id = std::move(agent),
                                          .approval = std::move(approval)});
  }

  std::size_t requests() const { return server_.requests().size(); }

  quillmere::testing::TempDataDir data_;
  // Search addresses carry a query, so they are matched by prefix, while the page must match
  // exactly. Any other path, such as /gone, gets a 404.
  LoopbackHttpServer server_{[](const RecordedRequest& r) {
    if (r.target.starts_with("/html/")) return typed("text/html", kResultsPage);
    if (r.target == "/page") return typed("text/html", "<head><title>Page</title></head><p>Hello</p>");
    return Reply::json(404, "{}");
  }};
};

// Both fields are filled in; the refused proof in the gating test differs by having a blank
// approver.
const utils::ApprovalProof kAllowed{.approved_by = "user", .approved_at = "2027-01-01T03:00:00Z"};

TEST_F(WebSearchPluginTest, DescribesItsTwoToolsAndAnswersToItsAlias) {
  const plugins::PluginInfo info = plugin_info();
  EXPECT_EQ(info.id, "web-search");
  EXPECT_EQ(info.name, "Web Search");
  ASSERT_EQ(info.tools.size(), 2u);
  EXPECT_EQ(info.tools[0].name, "web_search");
  EXPECT_EQ(info.tools[0].category, ToolCategory::Execute);
  EXPECT_EQ(info.tools[1].name, "web_fetch");
  EXPECT_EQ(info.tools[1].category, ToolCategory::Read);
  for (const auto& tool : info.tools) {
    // The description reports no fixed need for approval, because that depends on the agent's
    // bindings and is decided for each call.
    EXPECT_FALSE(tool.requires_approval) << tool.name;
    EXPECT_EQ(tool.required_access, "read_only");
  }
  plugins::PluginRegistry registry;
  internet_plugin::register_plugins(registry);
  // The registry finds the plugin under its alias, and the entry it returns still carries the main
  // id.
  ASSERT_NE(registry.find("internet"), nullptr);
  EXPECT_EQ(registry.find("internet")->id, "web-search");
}

TEST_F(WebSearchPluginTest, SearchesAndFetchesWithTheCallsParameters) {
  auto [category, found] = call("web_search", {{"query", "loopback"}, {"max_results", 2}});
  EXPECT_EQ(category, ToolCategory::Execute);
  ASSERT_TRUE(found) << found.error();
  const json answer = codec::to_plain_json(*found);
  EXPECT_EQ(answer["provider"], "duckduckgo");
  EXPECT_EQ(answer["query"], "loopback");
  // The limit of 2 drops the third result. The first one shows the redirect unwrapped to its
  // target and &amp; decoded in the snippet.
  EXPECT_EQ(answer["results"], json::parse(R"([
    {"snippet": "first & best", "title": "One", "url": "https://one.example/"},
    {"snippet": "second", "title": "Two", "url": "https://two.example/"}])"));

  // The count: an unsigned integer (its low 32 bits), anything else means the stored default.
  struct Count {
    json value;
    std::size_t results;
  };
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1 and one result comes back. The rows with -1,
  // 2.5, "2" and null use the stored default of 5, which the three results on the page cannot
  // fill, hence 3.
  for (const Count& c : std::vector<Count>{{1, 1}, {-1, 3}, {2.5, 3}, {"2", 3}, {nullptr, 3}, {4294967297ull, 1}}) {
    auto [_, out] = call("web_search", {{"query", "q"}, {"max_results", c.value}});
    ASSERT_TRUE(out) << c.value;
    EXPECT_EQ(codec::to_plain_json(*out)["results"].size(), c.results) << c.value;
  }
  // Blanks are a query; an empty or missing one is not.
  auto [_, blanks] = call("web_search", {{"query", "   "}});
  ASSERT_TRUE(blanks) << blanks.error();
  // Each of the three blanks is sent as +, and the & after them starts the next parameter, which
  // shows that the query was not trimmed.
  EXPECT_NE(server_.requests().back().target.find("q=+++&"), std::string::npos) << server_.requests().back().target;
  // An empty text, no query, a number, and parameters that are not an object all end in the same
  // message, so bad input does not turn into a search.
  for (const json& params : {json{{"query", ""}}, json::object(), json{{"query", 7}}, json::array()})
    EXPECT_EQ(call("web_search", params).second.error(), "query is required") << params;

  auto [fetch_category, page] = call("web_fetch", {{"url", server_.base_url() + "/page"}, {"max_chars", 500}});
  EXPECT_EQ(fetch_category, ToolCategory::Read);
  ASSERT_TRUE(page) << page.error();
  // The length counts the extracted text, the 5 characters of "Hello". The title comes back in its
  // own field and is not part of the text, and 500 is too large a limit to cut anything.
  EXPECT_EQ(codec::to_plain_json(*page),
            (json{{"content_type", "text/html"}, {"final_url", server_.base_url() + "/page"}, {"length", 5},
                  {"text", "Hello"}, {"title", "Page"}, {"url", server_.base_url() + "/page"}}));
  EXPECT_EQ(call("web_fetch", {{"max_chars", 500}}).second.error(), "url is required");
  // Service errors pass through unchanged.
  EXPECT_EQ(call("web_fetch", {{"url", server_.base_url() + "/gone"}}).second.error(),
            "Fetch failed: HTTP status 404 for " + server_.base_url() + "/gone");

  // Tool names are matched with their case, so this one is unknown. A category is still returned
  // beside the error, and for an unknown tool it is Read.
  auto [unknown_category, unknown] = call("Web_Search", {{"query", "q"}});
  EXPECT_EQ(unknown_category, ToolCategory::Read);
  EXPECT_EQ(unknown.error(), "Unknown tool: Web_Search");
}

// Mind the direction of the switches: true in auto_approve_search or auto_approve_fetch means that
// the tool must be approved by the user. Each switch acts on its own tool.
TEST_F(WebSearchPluginTest, TheBindingsSwitchesDecideWhichToolsAsk) {
  struct Case {
    const char* what;
    json bindings;
    bool search_gated, fetch_gated;
  };
  // A binding counts when its plugin id is the main one or the alias, and the first such binding
  // decides alone: a later one is not merged in, even when it has the switch on. Bindings of other
  // plugins are passed over. The text "true" or a missing config leaves the tool ungated.
  const std::vector<Case> cases{
      {"search switch on", json::array({{{"plugin_id", "web-search"}, {"config", {{"auto_approve_search", true}}}}}), true,
       false},
      {"fetch switch on", json::array({{{"plugin_id", "web-search"}, {"config", {{"auto_approve_fetch", true}}}}}), false,
       true},
      {"the alias counts",
       json::array({{{"plugin_id", "other"}, {"config", {{"auto_approve_search", false}}}},
                    {{"plugin_id", "internet"}, {"config", {{"auto_approve_search", true}}}}}),
       true, false},
      {"the first binding counts",
       json::array({{{"plugin_id", "web-search"}, {"config", {{"auto_approve_search", false}}}},
                    {{"plugin_id", "internet"}, {"config", {{"auto_approve_search", true}}}}}),
       false, false},
      {"only a boolean true", json::array({{{"plugin_id", "web-search"}, {"config", {{"auto_approve_search", "true"}}}}}),
       false, false},
      {"no config", json::array({{{"plugin_id", "web-search"}, {"enabled", false}}}), false, false},
  };
  for (const Case& c : cases) {
    bind("scribe", c.bindings);
    EXPECT_EQ(web_search_approval_gated_for_agent("scribe", "web_search"), c.search_gated) << c.what;
    EXPECT_EQ(web_search_approval_gated_for_agent("scribe", "web_fetch"), c.fetch_gated) << c.what;
    // Some rows have a switch on, yet a tool that is not one of the two stays ungated.
    EXPECT_FALSE(web_search_approval_gated_for_agent("scribe", "other_tool")) << c.what;
  }
  // No agent, an agent reference that leaves the agents folder, or an unreadable file: nothing asks.
  bind("scribe", json::array({{{"plugin_id", "web-search"}, {"config", {{"auto_approve_search", true}}}}}));
  // This file does have the switch on. If a reference were followed out of the agents folder, the
  // check would find it and return true, so false shows that the reference was refused and not
  // that the file was absent.
  write_file(data_.data() / "outside" / "plugin_bindings.json",
             json{{"bindings", json::array({{{"plugin_id", "web-search"}, {"config", {{"auto_approve_search", true}}}}})}}
                 .dump());
  // Joining an absolute path to a folder with std::filesystem drops the folder, so the absolute
  // reference needs a case of its own beside "../outside". The last agent simply has no file.
  for (std::optional<std::string> agent :
       {std::optional<std::string>{}, std::optional<std::string>{"../outside"},
        std::optional<std::string>{(data_.data() / "outside").string()}, std::optional<std::string>{"nobody"}})
    EXPECT_FALSE(web_search_approval_gated_for_agent(agent, "web_search")) << agent.value_or("<none>");
  write_file(data_.data() / "agents" / "broken" / "plugin_bindings.json", "{\"bindings\": [");
  EXPECT_FALSE(web_search_approval_gated_for_agent("broken", "web_search"));
}

TEST_F(WebSearchPluginTest, AGatedCallRunsOnlyWithTheUsersApproval) {
  bind("scribe", json::array({{{"plugin_id", "web-search"},
                               {"config", {{"auto_approve_search", true}, {"auto_approve_fetch", true}}}}}));
  // Counted before the refused calls, so the later checks compare against a known start.
  const std::size_t before = requests();
  // Two proofs that must not pass: none at all, and one whose approver is a blank. The mere
  // presence of a proof is not enough.
  for (const std::optional<utils::ApprovalProof>& proof :
       {std::optional<utils::ApprovalProof>{}, std::optional<utils::ApprovalProof>{{.approved_by = " ", .approved_at = "t"}}}) {
    auto [category, refused] = call("web_search", {{"query", "loopback"}}, "scribe", proof);
    // A refused call still reports the category of the tool it was meant for.
    EXPECT_EQ(category, ToolCategory::Execute);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Refused: this agent's web searches run only after the user allowed each one"))
        << refused.error();
    auto [_, fetch] = call("web_fetch", {{"url", server_.base_url() + "/page"}}, "scribe", proof);
    ASSERT_FALSE(fetch);
    EXPECT_TRUE(fetch.error().starts_with("Refused: this agent's page fetches run only after")) << fetch.error();
  }
  // Checked after both rounds, so it covers the two searches and the two fetches together.
  EXPECT_EQ(requests(), before) << "a refused call sent a request";

  auto [_, allowed] = call("web_search", {{"query", "loopback"}}, "scribe", kAllowed);
  ASSERT_TRUE(allowed) << allowed.error();
  // One approved search sends exactly one request; the refused calls before it left nothing
  // queued.
  EXPECT_EQ(requests(), before + 1);
  auto [__, fetched] = call("web_fetch", {{"url", server_.base_url() + "/page"}}, "scribe", kAllowed);
  ASSERT_TRUE(fetched) << fetched.error();
  // Another agent without the switches runs without asking.
  EXPECT_TRUE(call("web_search", {{"query", "loopback"}}, "veska").second);
  // Without an agent there are no bindings to look up, so the call runs without a proof.
  EXPECT_TRUE(call("web_search", {{"query", "loopback"}}, std::nullopt).second);
}

}  // namespace
}  // namespace quillmere::internet_plugin
