// A chain of folders an agent made thousands of levels deep inside the bound folder: every walk
// over it (content search, name search, recursive listing, copy, delete) answers, goes a bounded
// depth and says so, and the session's confined child lives through all of it.
#include "session_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "executor/protocol.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using json = nlohmann::json;
using quillmere::testing::write_file;

constexpr int kChain = 20000;

// `levels` folders "d", each inside the one before, under `top`, and a file "bottom.txt" holding
// `text` in the last.
void make_chain(const fs::path& top, int levels, const std::string& text) {
  fs::create_directories(top);
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0) << "level " << i;
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0) << "level " << i;
    dir = next;
  }
  const int file = ::openat(dir, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(dir);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(file);
}

fs::path levels_below(fs::path p, int n) {
  for (int i = 0; i < n; ++i) p /= "d";
  return p;
}

class DeepTree : public testing::BoundSession {
 protected:
  void TearDown() override {
    BoundSession::TearDown();
    // The library's recursive removal holds a folder open per level; rm does not.
    const std::string rm = "rm -rf -- '" + ws_.string() + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
  }
};

TEST_P(DeepTree, WalksAnswerWithTheirLimitAndTheChildLives) {
  write_file(ws_ / "top.txt", "needle at the top\n");
  make_chain(ws_ / "deep", kChain, "needle at the bottom\n");
  const fs::path halfway = levels_below(ws_ / "deep", 10);
  write_file(halfway / "mid.txt", "needle halfway\n");
  const std::string mid = fs::relative(halfway / "mid.txt", ws_).string();
  const pid_t child = binder_->registry()->lookup_entry("ada", "s1")->executor->pid();
  const std::string limit = "more than " + std::to_string(executor::kMaxWalkDepth) + " levels";

  struct Case {
    const char* tool;
    json params;
    const char* left;  // what the note says was not done below the limit
  } cases[] = {
      {"workspace_search", {{"query", "needle"}}, "not searched"},
      {"workspace_find_files", {{"pattern", "*.txt"}}, "not looked into"},
      {"workspace_list_directory", {{"relative_path", "deep"}, {"recursive", true}}, "not listed"},
      {"copy_path", {{"source_path", "deep"}, {"destination_path", "copy"}}, "not copied"},
  };
  std::map<std::string, json> answers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    json r = ok(c.tool, c.params);
    ASSERT_TRUE(r.contains("note")) << r.dump().substr(0, 1000);
    const std::string note = r["note"];
    EXPECT_NE(note.find(limit), std::string::npos) << note;
    EXPECT_NE(note.find(c.left), std::string::npos) << note;
    EXPECT_EQ(::kill(child, 0), 0) << "the confined child died";
    answers[c.tool] = std::move(r);
  }

  // What lies within the limit is there; the bottom of the chain is not.
  std::vector<std::string> hits;
  for (const json& m : answers["workspace_search"]["matches"]) hits.push_back(m["file"]);
  EXPECT_EQ(hits, (std::vector<std::string>{mid, "top.txt"}));
  std::vector<std::string> found;
  for (const json& e : answers["workspace_find_files"]["entries"]) found.push_back(e["path"]);
  EXPECT_EQ(found, (std::vector<std::string>{mid, "top.txt"}));
  const json& listed = answers["workspace_list_directory"]["entries"];
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const json& e) {
    return e["name"] == fs::relative(halfway / "mid.txt", ws_ / "deep").string();
  })) << "a file within the limit is listed";
  EXPECT_TRUE(fs::exists(levels_below(ws_ / "copy", 10) / "mid.txt"));
  EXPECT_EQ(answers["copy_path"]["skipped_too_deep"].size(), 1u);

  // A tree within the limit goes whole; of the chain, all but the part too deep goes, and the
  // answer says what stayed.
  EXPECT_EQ(ok("workspace_delete_file", {{"relative_path", "copy"}}), (json{{"deleted", true}, {"relative_path", "copy"}}));
  EXPECT_FALSE(fs::exists(ws_ / "copy"));
  write_file(ws_ / "deep" / "side.txt", "beside the chain\n");
  json refused = error("workspace_delete_file", {{"relative_path", "deep"}});
  const std::string message = refused["message"];
  EXPECT_NE(message.find(limit + " deep"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(ws_ / "deep" / "side.txt"));
  EXPECT_FALSE(fs::exists(halfway / "mid.txt"));
  EXPECT_TRUE(fs::is_directory(levels_below(ws_ / "deep", 10)));
  EXPECT_EQ(binder_->registry()->lookup_entry("ada", "s1")->executor->pid(), child);
  EXPECT_EQ(ok("workspace_read_file", {{"relative_path", "top.txt"}})["content"], "needle at the top\n");
}

QM_BOUND_SESSION_LEVELS(DeepTree);

}  // namespace
}  // namespace quillmere::editor_plugin
