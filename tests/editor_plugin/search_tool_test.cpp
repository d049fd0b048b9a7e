// workspace_search against the confined executor: the cap, case and fixed-text rules, the
// include patterns, the names the walk skips, expressions that do not compile, and links that
// lead out of the bound folder.
#include "session_fixture.h"

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::write_file;
using testing::other;
using json = nlohmann::json;

class SearchTool : public testing::BoundSession {
 protected:
  // "file:line" of each hit, in the order given.
  std::vector<std::string> hits(json params) {
    json r = ok("workspace_search", std::move(params));
    std::vector<std::string> out;
    for (const auto& m : r["matches"]) out.push_back(m["file"].get<std::string>() + ":" + std::to_string(m["line"].get<int>()));
    return out;
  }
};

TEST_P(SearchTool, CapsHitsAndSaysWhenThereAreNone) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "match here\n";
  write_file(ws_ / "a.txt", sixty);
  json r = ok("workspace_search", {{"query", "match"}});
  EXPECT_EQ(r["matches"].size(), 50u);
  EXPECT_EQ(r["matches"][0], (json{{"content", "match here"}, {"file", "a.txt"}, {"line", 1}}));
  EXPECT_EQ(r["hint"], nullptr);
  EXPECT_EQ(r["workspace_root"], ws_.string());
  EXPECT_EQ(ok("workspace_search", {{"query", "match"}, {"max_results", 60}})["matches"].size(), 60u);
  // A count written as text is no count: the default holds.
  EXPECT_EQ(ok("workspace_search", {{"query", "match"}, {"max_results", "5"}})["matches"].size(), 50u);
  json none = ok("workspace_search", {{"query", "match"}, {"max_results", 0}});
  EXPECT_TRUE(none["matches"].empty());
  EXPECT_EQ(none["hint"], "no matches under " + ws_.string());
}

TEST_P(SearchTool, CaseFixedTextAndIncludes) {
  write_file(ws_ / "lib.rs", "let Foo = 1;\r\nfoo and FOO\naxb\n");
  write_file(ws_ / "lib.rsx", "Foo\n");
  write_file(ws_ / "mytest.py", "Foo\n");
  struct Case {
    json params;
    std::vector<std::string> hits;
  } cases[] = {
      {{{"query", "Foo"}, {"includes", json::array({"*.rs"})}}, {"lib.rs:1", "lib.rs:2"}},
      {{{"query", "Foo"}, {"case_sensitive", true}, {"includes", json::array({"*.rs"})}}, {"lib.rs:1"}},
      {{{"query", "a.b"}, {"includes", json::array({"*.rs"})}}, {"lib.rs:3"}},
      {{{"query", "a.b"}, {"fixed_strings", true}, {"includes", json::array({"*.rs"})}}, {}},
      {{{"query", "Foo"}, {"includes", json::array({"test", 5, nullptr})}}, {"mytest.py:1"}},
      {{{"query", "Foo"}, {"includes", json::array({"src/*.rs"})}}, {}},
      {{{"query", "Foo"}, {"includes", "*.rs"}}, {"lib.rs:1", "lib.rs:2", "lib.rsx:1", "mytest.py:1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits(c.params), c.hits) << c.params.dump();
  // A line of a CRLF file comes without its "\r".
  EXPECT_EQ(ok("workspace_search", {{"query", "let"}})["matches"][0]["content"], "let Foo = 1;");
}

TEST_P(SearchTool, SkipsHiddenReservedAndNonTextFiles) {
  write_file(ws_ / ".git" / "config", "needle\n");
  write_file(ws_ / "node_modules" / "m.js", "needle\n");
  write_file(ws_ / "metadata.json", "needle\n");
  write_file(ws_ / "bin.dat", std::string("needle\n\xff", 8));
  EXPECT_EQ(hits({{"query", "needle"}}), (std::vector<std::string>{"node_modules/m.js:1"}));
}

TEST_P(SearchTool, InvalidExpressionIsAnErrorNotAnEmptyResult) {
  write_file(ws_ / "a.txt", "(\n");
  json e = error("workspace_search", {{"query", "("}});
  EXPECT_EQ(e["error_type"], "Other");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("Invalid regex: ")) << e.dump();
  // As fixed text the same query is fine.
  EXPECT_EQ(hits({{"query", "("}, {"fixed_strings", true}}), (std::vector<std::string>{"a.txt:1"}));
  EXPECT_EQ(error("workspace_search", json::object()),
            (json{{"error_type", "InvalidInput"}, {"param", "query"}, {"message", "Missing required parameter: query"}}));
}

// A link to a folder inside the workspace is searched; one that leads out of it is not
// followed, and the search still succeeds with what it found inside.
TEST_P(SearchTool, FollowsLinksOnlyInsideTheFolder) {
  write_file(ws_ / "src" / "a.txt", "needle\n");
  write_file(outside_ / "secret.txt", "needle\n");
  fs::create_directory_symlink(ws_ / "src", ws_ / "alias");
  fs::create_directory_symlink(outside_, ws_ / "out");
  fs::create_symlink(outside_ / "secret.txt", ws_ / "leak.txt");
  fs::create_directory_symlink(ws_, ws_ / "src" / "loop");
  EXPECT_EQ(hits({{"query", "needle"}}), (std::vector<std::string>{"alias/a.txt:1", "src/a.txt:1"}));
}

QM_BOUND_SESSION_LEVELS(SearchTool);

}  // namespace
}  // namespace quillmere::editor_plugin
