// The listing and finding tools against the confined executor: pre-order trees with byte-order
// siblings, depth limits, hidden and reserved names, links never entered, and the path globs.
#include "session_fixture.h"

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using json = nlohmann::json;
using quillmere::testing::write_file;

// Builds one tree that every test here shares, mixing plain names with hidden ones, metadata.json,
// a name made of glob characters and a link leading out. The expected lists are exact, so a file
// added here usually changes several of them.
class ListTools : public testing::BoundSession {
 protected:
  void SetUp() override {
    BoundSession::SetUp();
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    write_file(ws_ / "b.txt", "bb");
    // Twelve bytes, which the listing test expects as the size.
    write_file(ws_ / "A.txt", "123456789012");
    write_file(ws_ / ".env", "x");
    write_file(ws_ / "metadata.json", "{}");
    write_file(ws_ / ".git" / "config", "x");
    write_file(ws_ / "sub" / "a.txt", "a");
    write_file(ws_ / "src" / "x.py", "");
    write_file(ws_ / "src" / "a" / "b" / "x.py", "");
    write_file(ws_ / "src" / "main.rs", "");
    write_file(ws_ / "tests" / "test_one.py", "");
    write_file(ws_ / "[ab].txt", "");
    // Reachable from the session folder only through zlink, so o.txt in any result would mean the
    // link was followed.
    write_file(outside_ / "o.txt", "");
    fs::create_directory_symlink(outside_, ws_ / "zlink");
  }
  // Keeps the order of the answer, which the tests compare; another key collects that field
  // instead, such as "type".
  std::vector<std::string> names(const json& params, const char* key = "name") {
    json r = ok("workspace_list_directory", params);
    std::vector<std::string> out;
    for (const auto& e : r["entries"]) out.push_back(e[key]);
    return out;
  }
  std::vector<std::string> found(json params) {
    json r = ok("workspace_find_files", std::move(params));
    std::vector<std::string> out;
    for (const auto& e : r["entries"]) out.push_back(e["path"]);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_P(ListTools, ListingIsAPreOrderTreeInByteOrder) {
  // Byte order puts 'A' (0x41) before '[' (0x5B) before 'b' (0x62). The dot names and
  // metadata.json are left out silently.
  EXPECT_EQ(names(json::object()), (Names{"A.txt", "[ab].txt", "b.txt", "src", "sub", "tests", "zlink"}));
  EXPECT_EQ(names({{"relative_path", "sub"}, {"recursive", true}}), (Names{"a.txt"}));
  // A folder is followed at once by its contents, before its next sibling. Names are relative to
  // the listed folder: the file shown here as sub/a.txt was plain a.txt when sub itself was
  // listed.
  EXPECT_EQ(names({{"recursive", true}}),
            (Names{"A.txt", "[ab].txt", "b.txt", "src", "src/a", "src/a/b", "src/a/b/x.py", "src/main.rs", "src/x.py",
                   "sub", "sub/a.txt", "tests", "tests/test_one.py", "zlink"}));
  EXPECT_EQ(names({{"recursive", true}, {"max_depth", 1}}), names(json::object()));
  // The text "true" is not a JSON boolean, so the listing stays flat.
  EXPECT_EQ(names({{"recursive", "true"}}), names(json::object()));
  // A link to a folder is a file here and is not walked into.
  EXPECT_EQ(names({{"recursive", true}}, "type").back(), "file");

  json top = ok("workspace_list_directory", json::object());
  EXPECT_EQ(top["workspace_root"], ws_.string());
  EXPECT_FALSE(top.contains("hint"));
  EXPECT_EQ(top["entries"][0].dump(), R"({"name":"A.txt","size":12,"type":"file"})");
  // Depth 0 is empty by request, so it has no hint, unlike a path that cannot be listed.
  json none = ok("workspace_list_directory", {{"max_depth", 0}});
  EXPECT_TRUE(none["entries"].empty());
  EXPECT_FALSE(none.contains("hint"));
}

TEST_P(ListTools, ListingAFileOrNothingIsAnEmptyAnswerWithAHint) {
  for (const char* path : {"b.txt", "missing"}) {
    json r = ok("workspace_list_directory", {{"relative_path", path}});
    EXPECT_TRUE(r["entries"].empty());
    EXPECT_EQ(r["hint"], "nothing listed: " + (ws_ / path).string() + " does not exist or is not a directory");
  }
}

TEST_P(ListTools, FindMatchesNamesAndPathGlobs) {
  struct Case {
    json params;
    Names paths;
  } cases[] = {
      {{{"pattern", "*.py"}}, {"src/a/b/x.py", "src/x.py", "tests/test_one.py"}},
      {{{"pattern", "src/*.rs"}}, {"src/main.rs"}},
      {{{"pattern", "src/**/x.py"}}, {"src/a/b/x.py", "src/x.py"}},
      {{{"pattern", "src/**"}}, {}},
      {{{"pattern", "**.rs"}}, {}},
      {{{"pattern", "[ab].txt"}}, {"[ab].txt"}},
      {{{"pattern", "Main"}}, {}},
      {{{"pattern", "test"}, {"type", "directory"}}, {"tests"}},
      {{{"pattern", "test"}, {"type", "file"}}, {"tests/test_one.py"}},
      {{{"pattern", "a"}, {"max_depth", 1}}, {"[ab].txt"}},
      {{{"pattern", ""}, {"max_results", 3}}, {"A.txt", "[ab].txt", "b.txt"}},
      {{{"pattern", "o.txt"}}, {}},
      {{{"pattern", "metadata"}}, {}},
      {{{"pattern", "config"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.params), c.paths) << c.params.dump();

  // Several names contain "x", but a limit of zero still gives the "no matches" hint.
  json r = ok("workspace_find_files", {{"pattern", "x"}, {"max_results", 0}});
  EXPECT_TRUE(r["entries"].empty());
  EXPECT_EQ(r["hint"], "no matches under " + ws_.string());
  json hit = ok("workspace_find_files", {{"pattern", "zlink"}});
  EXPECT_EQ(hit["entries"][0]["type"], "file");
  // Reading a missing key of a non-const json yields null, so this holds whether the hint is null
  // or absent.
  EXPECT_TRUE(hit["hint"].is_null());
  // Leaving the pattern out is an error, while the empty pattern in the table matches every name.
  EXPECT_EQ(error("workspace_find_files", json::object()),
            (json{{"error_type", "InvalidInput"}, {"param", "pattern"}, {"message", "Missing required parameter: pattern"}}));
}

QM_BOUND_SESSION_LEVELS(ListTools);

}  // namespace
}  // namespace quillmere::editor_plugin
