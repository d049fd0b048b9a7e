// The git tools through the tool dispatcher, in a chat session bound to a repository: the results
// as the agent gets them, the readers' defaults and refusals, and the session's grant (an unbound
// session and a linked work tree whose git folder lies outside the session are refused).
#include "session_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::other;
using json = nlohmann::json;

// The rows pin what the plugin declares for each tool by name. The three git tools that need
// approval and full access are the ones that change the repository: add, commit and checkout. The
// readers among the git tools still count as Execute, while watch_path is Read.
TEST(GitToolRows, CategoryApprovalAndAccess) {
  struct Row {
    const char* name;
    plugins::ToolCategory category;
    bool approval;
    const char* access;
  };
  using plugins::ToolCategory;
  const Row rows[] = {{"git_status", ToolCategory::Execute, false, "read_only"},
                      {"git_diff", ToolCategory::Execute, false, "read_only"},
                      {"git_add", ToolCategory::Execute, true, "full"},
                      {"git_commit", ToolCategory::Execute, true, "full"},
                      {"git_log", ToolCategory::Execute, false, "read_only"},
                      {"git_branch", ToolCategory::Execute, false, "read_only"},
                      {"git_checkout", ToolCategory::Execute, true, "full"},
                      {"watch_path", ToolCategory::Read, false, "read_only"}};
  // The list is copied into a local, so the iterators below all belong to one container.
  const auto tools = plugin_info().tools;
  for (const Row& row : rows) {
    auto it = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name == row.name; });
    // A fatal check, because the lines after it dereference the iterator.
    ASSERT_NE(it, tools.end()) << row.name;
    EXPECT_EQ(it->category, row.category) << row.name;
    EXPECT_EQ(it->requires_approval, row.approval) << row.name;
    EXPECT_EQ(it->required_access, row.access) << row.name;
    EXPECT_TRUE(it->takes_workspace_root) << row.name;
  }
}

// Starts each test from a repository with one commit, made by plain git before any tool runs, so
// the tools are judged against a state they did not produce. The parameter of the bound session
// picks the confinement level.
class GitTools : public testing::BoundSession {
 protected:
  void SetUp() override {
    BoundSession::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so without this
    // check git would run in a folder that may not be set up.
    if (HasFatalFailure() || IsSkipped()) return;
    // Written before init and commit because the tests rely on both settings: the log test expects
    // the author Ada, and the branch test switches back to main by name.
    write_file(dir_.home() / ".gitconfig", "[user]\n\tname = Ada\n\temail = ada@example.invalid\n[init]\n\tdefaultBranch = main\n");
    git("init -q");
    write_file(ws_ / "a.txt", "one\n");
    git("add a.txt");
    git("commit -q -m first");
  }
  // The shell splits the arguments, so callers quote for themselves. A failed assertion here
  // leaves only this helper: the calling test body runs on.
  void git(const std::string& args) {
    ASSERT_EQ(std::system(("git -C '" + ws_.string() + "' " + args).c_str()), 0) << args;
  }
  // Asks the git_log tool, not plain git, so comparing with it also checks that commit and log
  // agree on the full hash.
  std::string head() {
    return ok("git_log", {{"max_count", 1}})["commits"][0]["hash"];
  }
};

// One repository state is carried through the whole test, so the steps depend on their order: the
// edits are seen, staged, committed, logged and then amended.
TEST_P(GitTools, StatusDiffAddCommitLog) {
  write_file(ws_ / "a.txt", "two\n");
  write_file(ws_ / "new.txt", "n\n");
  write_file(ws_ / "-dash.txt", "d\n");
  // The whole object is compared, so an extra key or entry fails too. '-' is 0x2D and sorts before
  // 'n'.
  EXPECT_EQ(ok("git_status", json::object()),
            (json{{"staged", json::array()},
                  {"unstaged", json::array({{{"file", "a.txt"}, {"status", "modified"}}})},
                  {"untracked", json::array({{{"file", "-dash.txt"}}, {{"file", "new.txt"}}})}}));

  const json diff = ok("git_diff", json::object());
  EXPECT_EQ(diff["staged"], false);
  EXPECT_NE(diff["diff"].get<std::string>().find("-one\n+two\n"), std::string::npos);
  // Only a JSON list limits the paths and only a JSON boolean picks the staged side.
  EXPECT_EQ(ok("git_diff", {{"paths", "new.txt"}, {"staged", "true"}}), diff);
  // new.txt is untracked, so a diff really limited to it is empty. The same name given as a plain
  // string above left the full diff in place.
  EXPECT_EQ(ok("git_diff", {{"paths", {"new.txt"}}})["diff"], "");

  EXPECT_EQ(error("git_add", {{"paths", "a.txt"}}), other("Missing 'paths' parameter (array of file paths)."));
  // Entries that are not strings are dropped, so a list of two numbers ends up empty. That is a
  // different error from a value that is not a list.
  EXPECT_EQ(error("git_add", {{"paths", {1, 2}}}), other("'paths' must not be empty."));
  // A path beginning with '-' is a path, never an option.
  EXPECT_EQ(ok("git_add", {{"paths", {"a.txt", 7, "-dash.txt"}}}), (json{{"staged", {"a.txt", "-dash.txt"}}}));
  // new.txt was never added, so it must be absent here.
  EXPECT_EQ(ok("git_status", json::object())["staged"],
            json::array({{{"file", "-dash.txt"}, {"status", "added"}}, {{"file", "a.txt"}, {"status", "modified"}}}));
  EXPECT_NE(ok("git_diff", {{"staged", true}})["diff"].get<std::string>().find("+two"), std::string::npos);

  const json committed = ok("git_commit", {{"message", "fix: a | b"}});
  EXPECT_EQ(committed["committed"], true);
  EXPECT_EQ(committed["amended"], false);
  EXPECT_EQ(committed["message"], "fix: a | b");
  EXPECT_EQ(committed["hash"].get<std::string>().size(), 40u);
  EXPECT_EQ(committed["hash"], head());

  const json log = ok("git_log", json::object());
  // Two commits: the fixture's and the one above. The check is fatal because reading element 0 of
  // an empty const array is undefined.
  ASSERT_EQ(log["count"], 2);
  EXPECT_EQ(log["commits"][0]["hash"], committed["hash"]);
  EXPECT_EQ(log["commits"][0]["author"], "Ada");
  EXPECT_EQ(log["commits"][0]["message"], "fix: a | b");
  EXPECT_FALSE(log["commits"][0]["date"].get<std::string>().empty());
  const json short_log = ok("git_log", {{"oneline", true}, {"max_count", 1}});
  // The short form carries just the first seven hash characters and the message, without author or
  // date.
  EXPECT_EQ(short_log["commits"], json::array({{{"hash", committed["hash"].get<std::string>().substr(0, 7)},
                                                {"message", "fix: a | b"}}}));
  // Zero is a real limit and yields no commits; it does not fall back to the default.
  EXPECT_EQ(ok("git_log", {{"max_count", 0}}), (json{{"commits", json::array()}, {"count", 0}}));
  // Unusable limits are ignored, not refused. With two commits in the repository, a count of 2
  // means that nothing was cut off.
  for (const json& bad : {json(-1), json(2.5), json("3")}) EXPECT_EQ(ok("git_log", {{"max_count", bad}})["count"], 2);
  EXPECT_EQ(ok("git_log", {{"max_count", 18446744073709551615ull}})["count"], 2);

  const json amended = ok("git_commit", {{"message", "fix: amended"}, {"amend", true}});
  EXPECT_EQ(amended["amended"], true);
  // Amending replaces the tip commit, so the count stays at 2 instead of growing to 3.
  EXPECT_EQ(ok("git_log", json::object())["count"], 2);
  // An empty message goes to git as it is, and git refuses it.
  const json empty = error("git_commit", {{"message", ""}, {"amend", true}});
  EXPECT_TRUE(empty["message"].get<std::string>().starts_with("git commit failed (exit 1): ")) << empty;
  // A missing message is InvalidInput and names the parameter, unlike the empty one above, which
  // came back as git's own failure.
  EXPECT_EQ(error("git_commit", json::object()),
            (json{{"error_type", "InvalidInput"}, {"param", "message"}, {"message", "Missing required parameter: message"}}));
}

// Both branches point at the same commit, so the switches back and forth change no files.
TEST_P(GitTools, BranchesAndCheckout) {
  EXPECT_EQ(ok("git_checkout", {{"branch", "feature"}, {"create", true}}),
            (json{{"checked_out", "feature"}, {"created", true}}));
  EXPECT_EQ(ok("git_branch", json::object()),
            (json{{"current", "feature"},
                  {"branches", json::array({{{"name", "feature"}, {"current", true}}, {{"name", "main"}, {"current", false}}})}}));
  // Without the list the current branch is still reported.
  EXPECT_EQ(ok("git_branch", {{"list", false}}), (json{{"current", "feature"}, {"branches", json::array()}}));
  EXPECT_EQ(ok("git_checkout", {{"branch", "main"}}), (json{{"checked_out", "main"}, {"created", false}}));

  // A leading '-' is refused before git runs, with or without create.
  for (bool create : {false, true}) {
    const json refused = error("git_checkout", {{"branch", "-b"}, {"create", create}});
    EXPECT_EQ(refused["error_type"], "InvalidInput");
    EXPECT_EQ(refused["param"], "branch");
  }
  // Still just feature and main: the refused calls with create set left no branch behind.
  EXPECT_EQ(ok("git_branch", json::object())["branches"].size(), 2u);

  // A branch text that names a file is no branch: the file's changes stay.
  write_file(ws_ / "a.txt", "unsaved work\n");
  // Plain `git checkout a.txt` would restore the file from the index and turn "unsaved work" back
  // into "one". The call has to fail instead, and the file is read afterwards to prove it was left
  // alone.
  const json not_branch = error("git_checkout", {{"branch", "a.txt"}});
  EXPECT_EQ(not_branch["error_type"], "Other");
  EXPECT_TRUE(not_branch["message"].get<std::string>().starts_with("git checkout failed (exit ")) << not_branch;
  EXPECT_EQ(read_file(ws_ / "a.txt"), "unsaved work\n");
  EXPECT_EQ(error("git_checkout", json::object())["param"], "branch");
}

TEST_P(GitTools, DetachedHeadAndNoRepository) {
  git("checkout -q --detach");
  // A detached HEAD is on no branch: the call succeeds with an empty name.
  EXPECT_EQ(ok("git_branch", {{"list", false}})["current"], "");
  std::filesystem::remove_all(ws_ / ".git");
  const json failed = error("git_status", json::object());
  EXPECT_EQ(failed["error_type"], "Other");
  // 128 is git's exit code for fatal errors; its own text follows the prefix.
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("git status failed (exit 128): fatal: not a git repository"))
      << failed;
}

// These tests run at the one level the kernel reports. GitGrant derives from this fixture but has
// its own instantiation, and TEST_P binds a test to its named fixture, so nothing here is repeated
// there.
INSTANTIATE_TEST_SUITE_P(KernelLevel, GitTools, ::testing::Values(executor::kernel_landlock_abi()),
                         executor::levels::level_name);

// The grant is the session's, at every confinement level the executor handles.
class GitGrant : public GitTools {};

TEST_P(GitGrant, OnlyTheSessionsFoldersAreUsed) {
  // A session without a binding has no executor: git is never started for it.
  plugins::ToolResult unbound = call("git_status", {{"workspace_root", outside_.string()}}, "s2");
  EXPECT_FALSE(unbound.success);

  // A work tree whose git folder lies outside the session's folders.
  ASSERT_EQ(std::system(("git init -q '" + (outside_ / "repo").string() + "'").c_str()), 0);
  // The folder has to go first, since a file of the same name cannot be written over it.
  std::filesystem::remove_all(ws_ / ".git");
  write_file(ws_ / ".git", "gitdir: " + (outside_ / "repo" / ".git").string() + "\n");
  const json refused = error("git_status", json::object());
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("Access denied")) << refused;
  // A fresh `git init` creates no index, so finding one would mean that git had worked in the
  // outside repository.
  EXPECT_FALSE(std::filesystem::exists(outside_ / "repo" / ".git" / "index"));
}

QM_BOUND_SESSION_LEVELS(GitGrant);

}  // namespace
}  // namespace quillmere::editor_plugin
