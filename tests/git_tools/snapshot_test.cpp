// The status snapshot over real repositories: what discovery finds and refuses to enter, how
// paths are keyed, the states, the cap, the cache window, and the command as the page calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "git_fixture.h"
#include "git_tools/snapshot.h"
#include "support/planted_repos.h"
#include "support/qm_invoke_run.h"

namespace quillmere::git_tools {
namespace {

using Json = nlohmann::json;
using quillmere::testing::write_file;
namespace fs = std::filesystem;
using testing_support::GitFixture;
using testing_support::quoted;
using testing_support::sh;

class Snapshot : public GitFixture {
 protected:
  Json snapshot(const fs::path& at, SnapshotCache::Clock::time_point now) {
    return git_status_snapshot(at.string(), cache_, [now] { return now; });
  }
  Json snapshot(const fs::path& at) { return snapshot(at, t0_); }

  std::vector<std::string> roots(const Json& snap) {
    std::vector<std::string> out;
    for (const auto& r : snap["repos"]) out.push_back(r["root"]);
    return out;
  }

  SnapshotCache cache_;
  SnapshotCache::Clock::time_point t0_ = SnapshotCache::Clock::now();
};

TEST_F(Snapshot, NoFolderGivesTheEmptyOverview) {
  write_file(root() / "file", "x");
  const Json empty = {{"statuses", Json::object()}, {"repos", Json::array()}};
  for (const fs::path& p : {root() / "missing", root() / "file", fs::path()}) {
    EXPECT_EQ(git_status_snapshot(p.string(), cache_, [] { return SnapshotCache::Clock::now(); }), empty) << p;
  }
}

TEST_F(Snapshot, KeysStatesBranchesAndCounts) {
  make_repo(root());
  make_repo(root() / "a" / "b", "lib.c");
  write_file(root() / "README.md", "changed\n");
  write_file(root() / "new.txt", "n\n");
  write_file(root() / "a" / "b" / "lib.c", "changed\n");
  write_file(root() / "a" / "b" / "staged.c", "s\n");
  sh("git -C " + quoted(root() / "a" / "b") + " add staged.c");
  sh("git -C " + quoted(root() / "a" / "b") + " checkout -q -b feature");

  const Json snap = snapshot(root());
  // The nested repository's folder is untracked in the outer one ("a/", as git prints it).
  EXPECT_EQ(snap["statuses"], (Json{{"README.md", "modified"},
                                    {"a/", "new"},
                                    {"a/b/lib.c", "modified"},
                                    {"a/b/staged.c", "staged"},
                                    {"new.txt", "new"}}));
  EXPECT_EQ(snap["repos"], (Json::array({{{"root", ""}, {"branch", "main"}, {"dirty", 3}},
                                         {{"root", "a/b"}, {"branch", "feature"}, {"dirty", 2}}})));
}

TEST_F(Snapshot, DetachedHeadAndUnreadableRepository) {
  make_repo(root() / "detached");
  sh("git -C " + quoted(root() / "detached") + " checkout -q --detach");
  fs::create_directories(root() / "broken" / ".git");  // a .git folder git cannot read
  const Json snap = snapshot(root());
  EXPECT_EQ(snap["repos"], (Json::array({{{"root", "broken"}, {"branch", ""}, {"dirty", 0}},
                                         {{"root", "detached"}, {"branch", ""}, {"dirty", 0}}})));
}

TEST_F(Snapshot, DiscoveryBounds) {
  for (const char* skipped :
       {"node_modules", "target", "build", "dist", "out", "vendor", ".gradle", ".venv", "venv", "__pycache__"}) {
    make_repo(root() / skipped / "dep");
  }
  make_repo(root() / "Build" / "found");
  make_repo(root() / "d1" / "d2" / "d3" / "d4");          // four below: found
  make_repo(root() / "e1" / "e2" / "e3" / "e4" / "e5");   // five below: not
  make_repo(root() / "elsewhere" / "linked");
  fs::create_directory_symlink(root() / "elsewhere", root() / "via-link");
  fs::create_directories(root() / "worktree");
  write_file(root() / "worktree" / ".git", "gitdir: ../elsewhere/linked/.git\n");

  EXPECT_EQ(roots(snapshot(root())),
            (std::vector<std::string>{"Build/found", "d1/d2/d3/d4", "elsewhere/linked", "worktree"}));
  EXPECT_TRUE(is_skipped_discovery_dir(".git"));
  EXPECT_FALSE(is_skipped_discovery_dir("Node_modules"));
}

TEST_F(Snapshot, CapAtThirtyTwoRepositories) {
  for (int i = 0; i < 32; ++i) fs::create_directories(root() / ("r" + std::to_string(i)) / ".git");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(discover_git_repos(root()).size(), 32u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  fs::create_directories(root() / "r32" / ".git");
  ::testing::internal::CaptureStderr();
  auto found = discover_git_repos(root());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(found.size(), 32u);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  EXPECT_EQ(err,
            "[git_status_snapshot] discovery cap reached (32 repos) \xE2\x80\x94 the surplus is unmarked (honest "
            "truncation)\n");
}

TEST_F(Snapshot, CacheWindow) {
  make_repo(root());
  write_file(root() / "one.txt", "1");
  ASSERT_EQ(snapshot(root())["statuses"].size(), 1u);
  write_file(root() / "two.txt", "2");
  using std::chrono::milliseconds;
  // Within the window the first probe's result stands, though the files changed.
  EXPECT_EQ(snapshot(root(), t0_ + milliseconds(1000))["statuses"].size(), 1u);
  EXPECT_EQ(snapshot(root(), t0_ + milliseconds(1499))["statuses"].size(), 1u);
  // So does the walk: a repository made within the window shows after it.
  make_repo(root() / "later");
  EXPECT_EQ(snapshot(root(), t0_ + milliseconds(1499))["repos"].size(), 1u);
  // At 1.5 s it walks and probes again.
  const Json after = snapshot(root(), t0_ + milliseconds(1500));
  EXPECT_EQ(after["statuses"].size(), 3u);  // one.txt, two.txt and the new folder "later/"
  EXPECT_EQ(after["repos"].size(), 2u);
}

TEST_F(Snapshot, TheCommandAnswersThePage) {
  ASSERT_TRUE(quillmere::testing::qm_invoke_lists({"git_status_snapshot"}));
  make_repo(root() / "repo");
  write_file(root() / "repo" / "x.txt", "x");
  auto ran = quillmere::testing::run_qm_invoke(
      data_.root(), {{{"cmd", "git_status_snapshot"}, {"args", {{"workspaceRoot", root().string()}}}},
                     {{"cmd", "git_status_snapshot"}, {"args", {{"workspaceRoot", (root() / "nope").string()}}}}});
  ASSERT_EQ(ran.answers.size(), 2u);
  EXPECT_EQ(ran.answers[0], (Json{{"ok",
                                   {{"statuses", {{"repo/x.txt", "new"}}},
                                    {"repos", Json::array({{{"root", "repo"}, {"branch", "main"}, {"dirty", 1}}})}}}}));
  EXPECT_EQ(ran.answers[1], (Json{{"ok", {{"statuses", Json::object()}, {"repos", Json::array()}}}}));
}

// The panel's snapshot enters no inner repository through the outer one's git, and each inner one
// it probes itself runs with its own drivers off: no command a repository configures runs.
TEST_F(Snapshot, NoRepositorysCommandRunsForThePanel) {
  make_repo(root());
  const fs::path marker = data_.root() / "ran.log";
  quillmere::testing::plant_inner_repositories(root(), marker);
  write_file(root() / "README.md", "changed\n");
  auto ran = quillmere::testing::run_qm_invoke(
      data_.root(), {{{"cmd", "git_status_snapshot"}, {"args", {{"workspaceRoot", root().string()}}}}});
  ASSERT_EQ(ran.answers.size(), 1u);
  const Json& snap = ran.answers[0]["ok"];
  EXPECT_EQ(roots(snap), (std::vector<std::string>{"", "lone", "sub", "sub/deep"}));
  EXPECT_EQ(snap["statuses"]["README.md"], "modified");
  EXPECT_FALSE(fs::exists(marker)) << quillmere::testing::read_file(marker);

  // Plain git does run them: the silence above is the snapshot's doing.
  quillmere::testing::touch_inner_files(root());
  sh("git -C " + quoted(root()) + " status >/dev/null");
  for (const fs::path repo : {root() / "sub", root() / "sub" / "deep", root() / "lone"})
    sh("git -C " + quoted(repo) + " status >/dev/null");
  const std::string noted = fs::exists(marker) ? quillmere::testing::read_file(marker) : "";
  for (const char* inner : quillmere::testing::kPlantedInner)
    EXPECT_NE(noted.find(inner), std::string::npos) << inner << " did not run under plain git: " << noted;
}

// A repository's `core.worktree` cannot make the panel list another folder's files.
TEST_F(Snapshot, WorkTreeIsTheRepositorysFolder) {
  make_repo(root() / "repo");
  const fs::path elsewhere = data_.root() / "elsewhere";
  write_file(elsewhere / "secret.txt", "s\n");
  sh("git -C " + quoted(root() / "repo") + " config core.worktree " + quoted(elsewhere));
  write_file(root() / "repo" / "mine.txt", "m\n");
  const Json snap = snapshot(root());
  EXPECT_EQ(snap["statuses"], (Json{{"repo/mine.txt", "new"}}));
}

}  // namespace
}  // namespace quillmere::git_tools
