// The file searches: the index's query texts and output rows, a tracker3 stand-in on PATH for
// scopes inside home, and the bounded walk elsewhere (hidden entries, links and credential
// stores never listed; newest first without a query; the hit cap).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop_assistant/search.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

TEST(IndexQueries, EscapingScopeFilterAndRows) {
  EXPECT_EQ(sparql_escape("a\"b\\c\nd\te"), "a\\\"b\\\\cde");
  const std::string q = name_query("x\"y", "file:///home/ann/My%20Docs/%C3%A9", 25);
  EXPECT_NE(q.find("FILTER(CONTAINS(LCASE(?n), LCASE(\"x\\\"y\")))"), std::string::npos) << q;
  EXPECT_NE(q.find("FILTER(STRSTARTS(STR(?u), \"file:///home/ann/My%20Docs/%C3%A9/\"))"), std::string::npos) << q;
  EXPECT_TRUE(q.ends_with("ORDER BY DESC(?dt) LIMIT 25")) << q;
  EXPECT_NE(content_query("w", "file:///h", 3).find("?f fts:match \"w\""), std::string::npos);

  auto rows = parse_rows("Results:\n\n  file:///h/a%20b.txt\n  a b.txt\n  2024-01-02T03:04:05Z\n"
                         "  http://x/y\n  y\n  2024\n  file:///h/a%20b.txt\n  dup\n  2025\n");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].path, "/h/a b.txt");
  EXPECT_EQ((*rows)[0].name, "a b.txt");
  EXPECT_EQ((*rows)[0].mtime, "2024-01-02T03:04:05Z");
  EXPECT_EQ(parse_rows("file:///a\na\n").error(), "tracker3 output parse failed (misaligned rows)");
  EXPECT_EQ(uri_to_path("file:///a%C3%A9%zz"), "/a\xc3\xa9%zz");
  EXPECT_EQ(uri_to_path("/plain"), "/plain");
}

class Searches : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = dir_.root() / "tree";
    write_file(tree_ / "report.txt", "x");
    write_file(tree_ / "sub/Report-2.md", "x");
    write_file(tree_ / ".hidden/report-hidden.txt", "x");
    write_file(tree_ / ".report-dot.txt", "x");
    write_file(dir_.root() / "elsewhere/report-linked.txt", "x");
    fs::create_symlink(dir_.root() / "elsewhere", tree_ / "link");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(tree_ / "report.txt", now - std::chrono::hours(2));
    fs::last_write_time(tree_ / "sub/Report-2.md", now - std::chrono::hours(1));
  }
  std::vector<std::string> names(const json& out) {
    std::vector<std::string> n;
    for (const auto& r : out["results"]) n.push_back(r["name"]);
    return n;
  }
  quillmere::testing::TempDataDir dir_;
  fs::path tree_;
  ScopedEnv path_{"PATH", (dir_.root() / "bin").string()};  // no tracker3
};

TEST_F(Searches, TheWalkSkipsHiddenLinkedAndProtectedEntries) {
  write_file(dir_.home() / ".ssh/report-key.txt", "KEY");
  write_file(dir_.home() / "Docs/report-home.txt", "x");
  auto out = search_files({{"query", "REPORT"}, {"scope", tree_.string()}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["engine"], "walk");
  EXPECT_EQ((*out)["truncated"], false);
  auto n = names(*out);
  std::sort(n.begin(), n.end());
  EXPECT_EQ(n, (std::vector<std::string>{"Report-2.md", "report.txt"}));
  // HOME without tracker3 is walked too; the credential store stays out.
  auto home = search_files({{"query", "report"}});
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(names(*home), std::vector<std::string>{"report-home.txt"});
}

TEST_F(Searches, RecentFilesComeNewestFirstAndTheCapTruncates) {
  auto recent = find_recent({{"scope", tree_.string()}});
  ASSERT_TRUE(recent) << recent.error();
  EXPECT_EQ(names(*recent), (std::vector<std::string>{"Report-2.md", "report.txt"}));
  EXPECT_TRUE((*recent)["results"][0]["mtime"].is_string());
  auto none = search_files({{"query", "report"}, {"scope", tree_.string()}, {"max_results", 0}});
  EXPECT_EQ((*none)["count"], 0);
  EXPECT_EQ((*none)["truncated"], true);
  EXPECT_EQ(search_files({{"query", "x"}, {"scope", (dir_.root() / "nope").string()}}).error(),
            fmt::format("No such folder: {}", (dir_.root() / "nope").string()));
  EXPECT_EQ(search_files({{"scope", tree_.string()}}).error(), "Missing required parameter: query");
}

TEST_F(Searches, TheIndexAnswersForHomeScopes) {
  const fs::path bin = dir_.root() / "bin";
  const std::string home = dir_.home().string();
  // The stand-in answers any name query with two rows (one inside ~/.ssh) and fails content queries.
  write_file(bin / "tracker3",
             fmt::format("#!/bin/sh\nprintf '%s\\n' \"$5\" >> \"{0}/queries.txt\"\n"
                         "case \"$5\" in *fts:match*) echo 'content index offline' >&2; exit 1;; esac\n"
                         "printf 'Results:\\n  file://{1}/notes%%20a.txt\\n  notes a.txt\\n  2024-05-01T10:00:00Z\\n"
                         "  file://{1}/.ssh/id_rsa\\n  id_rsa\\n  2024-05-02T10:00:00Z\\n'\n",
                         dir_.root().string(), home));
  fs::permissions(bin / "tracker3", fs::perms::owner_all);
  auto out = search_files({{"query", "notes"}, {"search_content", true}, {"max_results", 500}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (json{{"count", 1},
                        {"engine", "tracker"},
                        {"results", {{{"path", home + "/notes a.txt"}, {"name", "notes a.txt"},
                                      {"mtime", "2024-05-01T10:00:00Z"}}}},
                        {"truncated", false}}));
  const std::string queries = read_file(dir_.root() / "queries.txt");
  EXPECT_NE(queries.find("LIMIT 50"), std::string::npos) << queries;
  EXPECT_NE(queries.find("fts:match"), std::string::npos);
  // A scope outside home is walked even with the index installed.
  auto walked = find_recent({{"scope", tree_.string()}});
  EXPECT_EQ((*walked)["engine"], "walk");
}

}  // namespace
}  // namespace quillmere::desktop_assistant
