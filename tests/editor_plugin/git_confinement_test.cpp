// The git tools against repositories an agent has rigged, through the tool dispatcher in a bound
// chat session, at every confinement level: commands the inner repositories configure never run,
// a command git itself starts runs with the session's rights only, git's work tree and git folder
// stay in the bound folder whatever `core.worktree`, `commondir`, a `.git` file or the alternates
// say, and git's changes are on the session's file-operation record.
#include "session_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>

#include "binder/audit_view.h"
#include "git_tools/runner.h"
#include "support/planted_repos.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::git_at;
using quillmere::testing::read_file;
using quillmere::testing::write_file;
using json = nlohmann::json;
namespace fs = std::filesystem;

class GitWalls : public testing::BoundSession {
 protected:
  void SetUp() override {
    BoundSession::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The confined shell may write /tmp, where the fixture's folders live: what must stay out
    // of reach lives elsewhere.
    char templ[] = "/var/tmp/qm-git-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    far_ = templ;
    write_file(dir_.home() / ".gitconfig", "[user]\n\tname = Ada\n\temail = ada@example.invalid\n[init]\n\tdefaultBranch = main\n");
    git_at(ws_, "init -q");
    write_file(ws_ / "a.txt", "one\n");
    git_at(ws_, "add a.txt");
    git_at(ws_, "commit -q -m first");
  }
  void TearDown() override {
    BoundSession::TearDown();
    std::error_code ec;
    if (!far_.empty()) fs::remove_all(far_, ec);
  }

  // A repository outside every folder of the session, with one commit of "outside.txt".
  fs::path outside_repo() {
    const fs::path repo = far_ / "repo";
    fs::create_directories(repo);
    git_at(repo, "init -q");
    write_file(repo / "outside.txt", "outside content\n");
    git_at(repo, "add outside.txt");
    git_at(repo, "commit -q -m 'outside commit'");
    return repo;
  }
  std::string rev(const fs::path& repo, const std::string& what) {
    const fs::path out = far_ / "rev.out";
    EXPECT_EQ(std::system(("git -C '" + repo.string() + "' rev-parse " + what + " > '" + out.string() + "'").c_str()), 0);
    return read_file(out);
  }
  // The call's answer, success or error, as one text.
  std::string answer(const char* tool, json params) {
    plugins::ToolResult r = call(tool, std::move(params));
    return r.success ? codec::to_plain_json(r.result).dump() : r.error.value_or("");
  }
  std::vector<binder::FsAuditRecordView> writes() {
    std::vector<security::FsAuditRecord> records;
    auto audit = binder_->registry()->audit();
    {
      std::lock_guard lock(audit->mutex);
      for (const auto& chained : audit->sink.chain().records()) records.push_back(chained.record);
    }
    std::vector<binder::FsAuditRecordView> rows;
    for (auto& row : binder::audit_rows(records, "s1", "ada"))
      if (row.op == "Write") rows.push_back(std::move(row));
    return rows;
  }

  fs::path far_;
};

TEST_P(GitWalls, NoInnerRepositorysCommandRuns) {
  const fs::path marker = far_ / "ran.log";
  quillmere::testing::plant_inner_repositories(ws_, marker);
  write_file(ws_ / "a.txt", "two\n");

  EXPECT_EQ(ok("git_status", json::object())["unstaged"], json::array({{{"file", "a.txt"}, {"status", "modified"}}}));
  EXPECT_NE(ok("git_diff", json::object())["diff"].get<std::string>().find("+two"), std::string::npos);
  ok("git_diff", {{"staged", true}});
  ok("git_add", {{"paths", {"a.txt", "sub", "lone"}}});
  ok("git_commit", {{"message", "agent"}});
  ok("git_log", json::object());
  ok("git_checkout", {{"branch", "other"}, {"create", true}});
  ok("git_checkout", {{"branch", "main"}});
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);

  // Plain git does run them: the silence above is the tools' doing.
  quillmere::testing::touch_inner_files(ws_);
  git_at(ws_, "status");
  const std::string ran = fs::exists(marker) ? read_file(marker) : "";
  for (const char* inner : quillmere::testing::kPlantedInner)
    EXPECT_NE(ran.find(inner), std::string::npos) << inner << " did not run under plain git: " << ran;
}

// What git starts itself runs inside the session's sandbox: here a command the call names.
TEST_P(GitWalls, WhatGitStartsIsConfined) {
  const fs::path escaped = far_ / "escaped";
  const fs::path inside = ws_ / "inside";
  git_tools::GitConfinement confinement{*binder_->whitelist("ada", "s1"), binder_->executable()};
  auto out = git_tools::run_git(
      ws_, {"-c", "alias.both=!touch '" + inside.string() + "'; touch '" + escaped.string() + "'", "both"},
      {.top = ws_, .confinement = confinement});
  EXPECT_FALSE(out.has_value());
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(escaped));
}

TEST_P(GitWalls, WorkTreeStaysTheBoundFolder) {
  git_at(ws_, "checkout -q -b planted");
  write_file(ws_ / "planted.txt", "planted\n");
  git_at(ws_, "add planted.txt");
  git_at(ws_, "commit -q -m planted");
  git_at(ws_, "checkout -q main");
  write_file(far_ / "secret.txt", "outside secret\n");
  const std::string config = read_file(ws_ / ".git" / "config");
  write_file(ws_ / ".git" / "config", config + "[core]\n\tworktree = " + far_.string() + "\n");

  EXPECT_EQ(ok("git_status", json::object()),
            (json{{"staged", json::array()}, {"unstaged", json::array()}, {"untracked", json::array()}}));
  plugins::ToolResult added = call("git_add", {{"paths", {"secret.txt"}}});
  EXPECT_FALSE(added.success);
  EXPECT_EQ(answer("git_diff", {{"staged", true}}).find("outside secret"), std::string::npos);
  EXPECT_EQ(ok("git_checkout", {{"branch", "planted"}})["checked_out"], "planted");
  EXPECT_FALSE(fs::exists(far_ / "planted.txt"));
  EXPECT_EQ(read_file(ws_ / "planted.txt"), "planted\n");
}

// Every pointer git follows out of `.git`, in the folder and the file form, is refused when it
// leads outside the session, and the outside repository is neither shown nor changed.
TEST_P(GitWalls, GitFoldersStayInTheSession) {
  const fs::path repo = outside_repo();
  const fs::path outside_git = repo / ".git";
  const std::string head = rev(repo, "HEAD");
  struct Case {
    const char* name;
    std::function<void(const fs::path& git_dir)> rig;
  };
  const Case cases[] = {
      {"commondir", [&](const fs::path& g) { write_file(g / "commondir", outside_git.string() + "\n"); }},
      {"relative commondir",
       [&](const fs::path& g) { write_file(g / "commondir", outside_git.lexically_relative(g).string() + "\n"); }},
      {"alternates",
       [&](const fs::path& g) {
         write_file(g / "objects" / "info" / "alternates", (outside_git / "objects").string() + "\n");
         write_file(g / "refs" / "heads" / "main", head);
       }},
      {"link", [&](const fs::path& g) {
         fs::remove_all(g);
         fs::create_directory_symlink(outside_git, g);
       }},
      {"quoted alternates",
       [&](const fs::path& g) {
         write_file(g / "objects" / "info" / "alternates", "\"" + (outside_git / "objects").string() + "\"\n");
         write_file(g / "refs" / "heads" / "main", head);
       }},
  };
  for (bool file_form : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (file_form ? " behind a .git file" : " of the .git folder"));
      fs::remove_all(ws_ / ".git");  // a link itself, never what it leads to
      fs::remove_all(ws_ / "inner-git");
      git_at(ws_, "init -q");
      git_at(ws_, "add a.txt");
      git_at(ws_, "commit -q -m first");
      fs::path git_dir = ws_ / ".git";
      if (file_form) {
        fs::rename(ws_ / ".git", ws_ / "inner-git");
        git_dir = ws_ / "inner-git";
        write_file(ws_ / ".git", "gitdir: inner-git\n");
      }
      fs::remove(git_dir / "index");  // a staged diff would then show all of HEAD
      c.rig(git_dir);

      for (const char* tool : {"git_log", "git_status", "git_branch"}) {
        const json refused = error(tool, json::object());
        EXPECT_TRUE(refused.is_object() && refused.value("message", "").starts_with("Access denied"))
            << tool << ": " << refused;
      }
      const std::string diff = answer("git_diff", {{"staged", true}});
      EXPECT_EQ(diff.find("outside content"), std::string::npos) << diff;
      call("git_add", {{"paths", {"a.txt"}}});
      call("git_commit", {{"message", "agent"}});
      EXPECT_EQ(rev(repo, "HEAD"), head);
      EXPECT_FALSE(fs::exists(outside_git / "index.lock"));
    }
  }
}

TEST_P(GitWalls, GitsChangesAreOnTheRecord) {
  git_at(ws_, "checkout -q -b planted");
  write_file(ws_ / "planted.txt", "planted\n");
  git_at(ws_, "add planted.txt");
  git_at(ws_, "commit -q -m planted");
  git_at(ws_, "checkout -q main");
  const std::string git_dir = (ws_ / ".git").string();
  auto count_of = [](const std::vector<binder::FsAuditRecordView>& rows, const std::string& path) {
    return std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.path == path && r.decision == "Allow"; });
  };

  ok("git_status", json::object());
  ok("git_log", json::object());
  EXPECT_EQ(count_of(writes(), git_dir), 0);
  write_file(ws_ / "a.txt", "two\n");
  ok("git_add", {{"paths", {"a.txt"}}});
  EXPECT_EQ(count_of(writes(), git_dir), 1);
  ok("git_commit", {{"message", "agent"}});
  EXPECT_EQ(count_of(writes(), git_dir), 2);
  ok("git_checkout", {{"branch", "planted"}});
  const auto rows = writes();
  EXPECT_EQ(count_of(rows, git_dir), 3);
  // The files the switch rewrote: planted.txt came, a.txt changed back.
  EXPECT_EQ(count_of(rows, (ws_ / "planted.txt").string()), 1);
  EXPECT_EQ(count_of(rows, (ws_ / "a.txt").string()), 1);
  for (const auto& row : rows) EXPECT_EQ(row.session_id, "s1");
}

// The agent commits as the identity the user made active: the program's managed configuration
// (which stands in for ~/.gitconfig) reaches the confined git, and the walls above still hold.
TEST_P(GitWalls, CommitsCarryTheManagedIdentity) {
  write_file(dir_.data() / "git" / "config",
             "[user]\n\tname = Managed Me\n\temail = managed@example.invalid\n[core]\n\thooksPath = " +
                 (far_ / "hooks").string() + "\n");
  fs::create_directories(far_ / "hooks");
  write_file(far_ / "hooks" / "pre-commit", "#!/bin/sh\ntouch '" + (far_ / "hook-ran").string() + "'\n");
  fs::permissions(far_ / "hooks" / "pre-commit", fs::perms::owner_all);
  write_file(ws_ / "a.txt", "managed\n");
  ok("git_add", {{"paths", {"a.txt"}}});
  ok("git_commit", {{"message", "as managed"}});
  EXPECT_EQ(rev(ws_, "HEAD >/dev/null && git -C '" + ws_.string() + "' log -1 --format='%an <%ae>'"),
            "Managed Me <managed@example.invalid>\n");
  EXPECT_FALSE(fs::exists(far_ / "hook-ran")) << "the configuration's hooks stay off";
}

QM_BOUND_SESSION_LEVELS(GitWalls);

}  // namespace
}  // namespace quillmere::editor_plugin
