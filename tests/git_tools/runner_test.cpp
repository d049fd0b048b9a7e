// Running git: nothing a repository holds (hooks, a file-system monitor, diff drivers, text
// conversions, filters, commit signing) runs code, the program's own git variables never reach
// git, git never looks above the folder it is given, and failures read as the agent sees them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "git_fixture.h"
#include "git_tools/runner.h"
#include "support/planted_repos.h"

namespace quillmere::git_tools {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;
namespace fs = std::filesystem;
using testing_support::GitFixture;
using testing_support::quoted;
using testing_support::sh;

class PlantedRepo : public GitFixture {
 protected:
  PlantedRepo() {
    repo_ = root() / "repo";
    marker_ = root() / "ran.log";
    make_repo(repo_, "a.txt");
    // One script per way into the repository; each notes its name, the filters pass content on.
    const std::pair<const char*, const char*> scripts[] = {
        {"hook", ""}, {"fsmonitor", ""}, {"extdiff", ""}, {"textconv", "cat \"$1\"\n"},
        {"clean", "cat\n"}, {"smudge", "cat\n"}, {"gpg", "exit 1\n"}};
    const fs::path bin = root() / "planted";
    fs::create_directories(bin);
    for (const auto& [name, tail] : scripts) {
      const fs::path script = bin / name;
      write_file(script, std::string("#!/bin/sh\necho ") + name + " >> " + quoted(marker_) + "\n" + tail);
      ::chmod(script.c_str(), 0755);
    }
    for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "post-checkout"}) {
      fs::copy_file(bin / "hook", repo_ / ".git" / "hooks" / hook);
    }
    write_file(repo_ / ".gitattributes", "*.txt diff=evil filter=evil\n");
    const std::string cfg = "git -C " + quoted(repo_) + " config ";
    sh(cfg + "core.fsmonitor " + quoted(bin / "fsmonitor"));
    sh(cfg + "diff.evil.command " + quoted(bin / "extdiff"));
    sh(cfg + "diff.evil.textconv " + quoted(bin / "textconv"));
    sh(cfg + "filter.evil.clean " + quoted(bin / "clean"));
    sh(cfg + "filter.evil.smudge " + quoted(bin / "smudge"));
    sh(cfg + "filter.evil.required true");
    sh(cfg + "commit.gpgSign true");
    sh(cfg + "gpg.program " + quoted(bin / "gpg"));
    write_file(repo_ / "a.txt", "changed\n");
  }

  std::string ran() const { return fs::exists(marker_) ? read_file(marker_) : std::string(); }

  fs::path repo_;
  fs::path marker_;
};

// The planted scripts do run when git is run plainly, so their silence below means something.
TEST_F(PlantedRepo, PlantedScriptsRunUnderPlainGit) {
  const std::string git = "git -C " + quoted(repo_) + " ";
  sh(git + "status >/dev/null");
  sh(git + "diff >/dev/null");
  sh(git + "log -p >/dev/null");
  sh(git + "add a.txt");
  std::system((git + "commit -q -m x </dev/null >/dev/null 2>&1").c_str());  // signing fails
  for (const char* name : {"fsmonitor", "extdiff", "textconv", "clean", "hook", "gpg"}) {
    EXPECT_NE(ran().find(name), std::string::npos) << name << " did not run: " << ran();
  }
}

TEST_F(PlantedRepo, NothingTheRepositoryHoldsRuns) {
  const std::vector<std::vector<std::string>> runs = {
      {"status", "--porcelain=v1"}, {"diff"},          {"add", "--", "a.txt"},
      {"diff", "--cached"},         {"commit", "-m", "agent commit"},
      {"log", "-p", "-n", "2"},     {"checkout", "-b", "other"},
      {"branch", "--list"},         {"rev-parse", "HEAD"}};
  for (const auto& args : runs) {
    auto out = run_git(repo_, args);
    EXPECT_TRUE(out.has_value()) << args[0] << ": " << out.error();
  }
  EXPECT_EQ(ran(), "");
  // The commit was made, unsigned, by the user of ~/.gitconfig.
  auto author = run_git(repo_, {"log", "-n", "1", "--format=%an|%s|%G?"});
  ASSERT_TRUE(author.has_value()) << author.error();
  EXPECT_EQ(*author, "Test User|agent commit|N\n");
}

// Without a sandbox around git, the drivers of every inner repository stay off for each
// subcommand the tools run, submodules, nested submodules and gitlinks alike.
TEST_F(GitFixture, NoInnerRepositorysDriverRuns) {
  make_repo(root(), "a.txt");
  const fs::path marker = data_.root() / "ran.log";
  quillmere::testing::plant_inner_repositories(root(), marker);
  write_file(root() / "a.txt", "changed\n");
  const std::vector<std::vector<std::string>> runs = {
      {"status", "--porcelain=v1"}, {"diff"}, {"diff", "--cached"}, {"add", "--", "a.txt", "sub", "lone", "."},
      {"commit", "-m", "agent"},    {"checkout", "-b", "other", "--"}, {"checkout", "main", "--"}};
  for (const auto& args : runs) {
    auto out = run_git(root(), args);
    EXPECT_TRUE(out.has_value()) << args[0] << ": " << out.error();
    EXPECT_FALSE(fs::exists(marker)) << args[0] << " ran " << read_file(marker);
    fs::remove(marker);
  }
  // Plain git does run them: the silence above is the runner's doing.
  quillmere::testing::touch_inner_files(root());
  sh("git -C " + quoted(root()) + " add -- sub lone");
  const std::string noted = fs::exists(marker) ? read_file(marker) : "";
  for (const char* inner : {"sub", "lone"})
    EXPECT_NE(noted.find(inner), std::string::npos) << inner << " did not run under plain git: " << noted;
}

// A partial clone fetches what it lacks on demand, through the commands its remote configures:
// no transport is allowed, so none of them starts.
TEST_F(GitFixture, NoTransportStarts) {
  const fs::path source = root() / "source", clone = root() / "clone", marker = data_.root() / "fetched";
  make_repo(source, "h.txt");
  sh("git -C " + quoted(source) + " config uploadpack.allowFilter true");
  sh("git clone -q --filter=blob:none --no-checkout file://" + source.string() + " " + quoted(clone));
  sh("git -C " + quoted(clone) + " config remote.origin.uploadpack \"touch " + quoted(marker) + "; git-upload-pack\"");
  auto out = run_git(clone, {"checkout", "main", "--"});
  EXPECT_FALSE(out.has_value());
  EXPECT_FALSE(fs::exists(marker));
  // Plain git does start it.
  sh("git -C " + quoted(clone) + " checkout -q main");
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(GitFixture, TheProgramsGitVariablesDoNotReachGit) {
  make_repo(root() / "repo");
  make_repo(root() / "elsewhere");
  ScopedEnv git_dir("GIT_DIR", (root() / "elsewhere" / ".git").string());
  ScopedEnv params("GIT_CONFIG_PARAMETERS", "'core.hooksPath'='/nowhere'");
  write_file(root() / "repo" / "only-here.txt", "x\n");
  auto out = run_git(root() / "repo", {"status", "--porcelain=v1"});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "?? only-here.txt\n");
}

TEST_F(GitFixture, GitDoesNotLookAboveTheFolder) {
  make_repo(root() / "repo");
  fs::create_directories(root() / "repo" / "sub");
  auto inside = run_git(root() / "repo" / "sub", {"status"});
  ASSERT_FALSE(inside.has_value());
  EXPECT_TRUE(inside.error().starts_with("git status failed (exit 128): fatal: not a git repository")) << inside.error();
  // With the repository's folder as the top, the sub-folder reaches it.
  auto allowed = run_git(root() / "repo" / "sub", {"status", "--porcelain=v1"}, {.top = root() / "repo"});
  EXPECT_TRUE(allowed.has_value()) << allowed.error();
}

TEST_F(GitFixture, FailuresReadAsTheAgentSeesThem) {
  auto outside = run_git(root(), {"log"});
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().starts_with("git log failed (exit 128): fatal: not a git repository")) << outside.error();
  EXPECT_FALSE(outside.error().ends_with("\n"));

  auto none = run_git(root(), {});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("git ? failed (exit 1): ")) << none.error();

  ScopedEnv path("PATH", (root() / "no-bin").string());
  auto missing = run_git(root(), {"status"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to execute git: ")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with(". Is git installed?")) << missing.error();
}

TEST_F(GitFixture, OutputIsKeptWholeAndUntrimmed) {
  make_repo(root() / "repo");
  write_file(root() / "repo" / "README.md", std::string(300000, 'x') + "\n");
  auto diff = run_git(root() / "repo", {"diff"});
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_GT(diff->size(), 300000u);
  EXPECT_TRUE(diff->ends_with("\n"));
}

TEST_F(GitFixture, BatchKeepsTheOrderOfItsJobs) {
  std::vector<GitJob> jobs;
  for (int i = 0; i < 12; ++i) {
    const fs::path dir = root() / ("r" + std::to_string(i));
    make_repo(dir, "f" + std::to_string(i) + ".txt");
    write_file(dir / ("new" + std::to_string(i)), "x");
    jobs.push_back({dir, {"status", "--porcelain=v1"}, dir});
  }
  jobs.push_back({root(), {"status"}, root()});
  auto results = run_git_batch(jobs, {}, 3);
  ASSERT_EQ(results.size(), jobs.size());
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(results[i].has_value());
    EXPECT_EQ(results[i]->code, 0);
    EXPECT_EQ(results[i]->out, "?? new" + std::to_string(i) + "\n");
  }
  ASSERT_TRUE(results[12].has_value());
  EXPECT_EQ(results[12]->code, 128);
}

TEST_F(GitFixture, AStopEndsTheRun) {
  make_repo(root() / "repo");
  std::stop_source stop;
  stop.request_stop();
  auto out = run_git(root() / "repo", {"status"}, {.stop = stop.get_token()});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "git run stopped");
}

}  // namespace
}  // namespace quillmere::git_tools
