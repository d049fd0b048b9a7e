#include "git_identities/managed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "git_identity/captured_run.h"
#include "git_identity/managed_config.h"
#include "support/temp_dir.h"

namespace quillmere::git_identities {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

constexpr const char* kNoUser = "[init]\n\tdefaultBranch = main\n[pull]\n\trebase = false\n";

std::string git(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  auto run = git_identity::run_captured("git", args, env);
  EXPECT_TRUE(run) << run.error();
  EXPECT_EQ(run->code, 0) << run->err;
  return run ? run->out : "";
}

class ManagedConfigTest : public ::testing::Test {
 protected:
  void store_active(std::string name, std::string email) {
    GitIdentitiesDoc doc;
    GitIdentity identity;
    identity.id = "me";
    identity.label = "Me";
    identity.name = std::move(name);
    identity.email = std::move(email);
    identity.active = true;
    doc.identities.push_back(identity);
    ASSERT_TRUE(save_doc_at(dirs_.located(), doc));
  }
  fs::path config() const { return dirs_.data() / "git" / "config"; }
  TempDataDir dirs_;
};

TEST_F(ManagedConfigTest, TheFileCarriesTheActiveCompleteIdentityOnly) {
  ASSERT_TRUE(compile_managed_config_at(dirs_.located()));
  EXPECT_EQ(read_file(config()), kNoUser);
  store_active("Ann", "   ");  // written by other means: the store refuses it as active
  ASSERT_TRUE(compile_managed_config_at(dirs_.located()));
  EXPECT_EQ(read_file(config()), kNoUser);
  store_active("  Ann Lee", "ann@example.org");
  ASSERT_TRUE(compile_managed_config_at(dirs_.located()));
  EXPECT_EQ(read_file(config()), std::string("[user]\n\tname =   Ann Lee\n\temail = ann@example.org\n") + kNoUser);
}

TEST_F(ManagedConfigTest, TheStaleFolderGoesAndAPlainFileOfThatNameStays) {
  fs::create_directories(dirs_.data() / "git" / "identities" / "deep");
  write_file(dirs_.data() / "git" / "identities" / "deep" / "x", "x");
  ASSERT_TRUE(compile_managed_config_at(dirs_.located()));
  EXPECT_FALSE(fs::exists(dirs_.data() / "git" / "identities"));
  write_file(dirs_.data() / "git" / "identities", "a file");
  ASSERT_TRUE(compile_managed_config_at(dirs_.located()));
  EXPECT_TRUE(fs::is_regular_file(dirs_.data() / "git" / "identities"));
}

// What real git makes of the file it is handed: the author of a commit and the default branch.
TEST_F(ManagedConfigTest, GitChildrenAuthorAsTheActiveIdentity) {
  write_file(dirs_.home() / ".gitconfig", "[user]\n\tname = Personal\n\temail = personal@example.org\n");
  store_active("Work Me", "work@example.org");
  regenerate();
  std::vector<std::string> env;
  for (const auto& [k, v] : git_identity::git_env()) env.push_back(k + "=" + v);
  ASSERT_EQ(env, std::vector<std::string>{"GIT_CONFIG_GLOBAL=" + config().string()});
  const fs::path repo = dirs_.root() / "repo";
  git({"init", "-q", repo.string()}, env);
  write_file(repo / "f", "x");
  git({"-C", repo.string(), "add", "f"}, env);
  git({"-C", repo.string(), "commit", "-q", "-m", "one"}, env);
  EXPECT_EQ(git({"-C", repo.string(), "log", "-1", "--format=%an <%ae>"}, env), "Work Me <work@example.org>\n");
  EXPECT_EQ(git({"-C", repo.string(), "branch", "--show-current"}, env), "main\n");
}

TEST_F(ManagedConfigTest, TheEnvironmentNamesTheFileBeforeItExistsAndNothingWithoutData) {
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_EQ(git_identity::git_env().size(), 1u);
  quillmere::testing::ScopedEnv gone("QUILLMERE_DATA_DIR", (dirs_.root() / "missing").string());
  quillmere::testing::ScopedEnv away("HOME", (dirs_.root() / "missing").string());
  EXPECT_TRUE(git_identity::git_env().empty());
  EXPECT_FALSE(git_identity::managed_git_config_path());
}

TEST_F(ManagedConfigTest, ApplyWritesTheRepositoryOwnConfiguration) {
  GitIdentitiesDoc doc;
  GitIdentity full{.id = "full", .label = "Full", .name = "Ann", .email = "ann@x.org"};
  GitIdentity half{.id = "half", .label = "Half", .name = "Bob"};
  doc.identities = {full, half};
  ASSERT_TRUE(save_doc_at(dirs_.located(), doc));
  const fs::path repo = dirs_.root() / "repo";
  git({"init", "-q", repo.string()});
  fs::create_directories(repo / "sub" / "deeper");
  Result<GitIdentity> applied = apply_identity_to_repo_at(dirs_.located(), repo / "sub" / "deeper", "full");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(git({"-C", repo.string(), "config", "--local", "user.email"}), "ann@x.org\n");

  // A linked work tree: ".git" is a file there, and the work tree's own root is written.
  write_file(repo / "f", "x");
  git({"-C", repo.string(), "add", "f"});
  git({"-C", repo.string(), "-c", "user.name=a", "-c", "user.email=a@a", "commit", "-q", "-m", "x"});
  const fs::path linked = dirs_.root() / "linked";
  git({"-C", repo.string(), "worktree", "add", "-q", linked.string()});
  EXPECT_EQ(find_repo_root(linked / "not-yet"), linked);

  EXPECT_EQ(apply_identity_to_repo_at(dirs_.located(), "/nowhere", "nobody").error(), "git identity: no identity with id nobody");
  EXPECT_EQ(apply_identity_to_repo_at(dirs_.located(), "/nowhere", "half").error(),
            "git identity: an incomplete identity (no name or email) cannot author \u2014 fill it in the settings first");
  EXPECT_EQ(apply_identity_to_repo_at(dirs_.located(), dirs_.root() / "plain", "full").error(),
            "git identity: no repository found at or above " + (dirs_.root() / "plain").string() +
                " \u2014 open the repo's folder first");
}

TEST_F(ManagedConfigTest, AGitFailureIsReportedInGitsWords) {
  GitIdentitiesDoc doc;
  doc.identities = {GitIdentity{.id = "full", .label = "Full", .name = "Ann", .email = "ann@x.org"}};
  ASSERT_TRUE(save_doc_at(dirs_.located(), doc));
  const fs::path repo = dirs_.root() / "repo";
  git({"init", "-q", repo.string()});
  // git refuses to write a key while its lock file is held.
  write_file(repo / ".git" / "config.lock", "");
  Result<GitIdentity> applied = apply_identity_to_repo_at(dirs_.located(), repo, "full");
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().starts_with("git identity: git config user.name failed: ")) << applied.error();
}

TEST(ParseGitIdentity, ReadsTheFirstUserValues) {
  struct Case {
    const char* text;
    std::optional<std::string> name, email;
  } cases[] = {
      {"[user]\n\tname = \"Ann Lee\" # a comment\n\tname = Other\n\temail = ann@x\n", "Ann Lee", "ann@x"},
      {"[core]\n\tname = Not\n[User]\r\n\tEMAIL = 'q@x' ; c\r\n", std::nullopt, "q@x"},
      {"[user \"x\"]\n\tname = Sub\n", "Sub", std::nullopt},
      {"[ user ]\n\tname = Empty\n", std::nullopt, std::nullopt},
      {"name = before any section\n[user]\nname =\nname = #\nname=Real\n", "Real", std::nullopt},
  };
  for (const Case& c : cases) {
    git_identity::ParsedGitIdentity parsed = git_identity::parse_git_identity(c.text);
    EXPECT_EQ(parsed.name, c.name) << c.text;
    EXPECT_EQ(parsed.email, c.email) << c.text;
  }
}

}  // namespace
}  // namespace quillmere::git_identities
