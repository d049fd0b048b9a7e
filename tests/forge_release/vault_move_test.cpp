#include "forge_release/vault_move.h"

#include <map>

#include <gtest/gtest.h>

#include "git_credentials_store/credential_file.h"
#include "git_credentials_store/display_records.h"
#include "support/temp_dir.h"

namespace quillmere::forge_release {
namespace {

namespace fs = std::filesystem;
namespace store = git_credentials_store;
using testing::TempDataDir;

// A named-secret store of the test's own, recording what is read and deleted.
struct Vault {
  std::map<std::string, std::string> secrets;
  std::vector<std::string> reads, deletes;
  std::string fail_on;  // a read of this name fails

  ReadSecret reader() {
    return [this](const std::string& name) -> Result<std::optional<std::string>> {
      reads.push_back(name);
      if (name == fail_on) return fail("Vault is locked.");
      auto it = secrets.find(name);
      if (it == secrets.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
  }
  DeleteSecret deleter() {
    return [this](const std::string& name) -> Status {
      deletes.push_back(name);
      secrets.erase(name);
      return {};
    };
  }
};

class VaultMove : public ::testing::Test {
 protected:
  TempDataDir dir;
  fs::path credentials() const { return dir.home() / ".git-credentials"; }
  Result<PatMigrationReport> run(Vault& vault) {
    return migrate_vault_pats_at(credentials(), dir.located(), vault.reader(), vault.deleter());
  }
};

TEST_F(VaultMove, MovesNamedAndSingleTokensOnceAndDeletesThemAfter) {
  Vault vault;
  vault.secrets = {
      {"forge_pat_meta:github", R"([{"name": "ci", "account": " ada ", "scopes": ["repo"], "created_at": 3},
                                   {"name": "gone", "account": "bob"}])"},
      {"forge_token:github:ci", " ghp_moved "},
      {"forge_token:gitea", "  gitea-single  "},
      {"forge_pat_meta:gitlab", "not json"},
      {"forge_token:gitlab", "glpat-single"},
  };
  auto report = run(vault);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->migrated, 3u);
  EXPECT_EQ(report->skipped, std::vector<std::string>{"github:gone: the secret is absent"});
  EXPECT_EQ(store::find_at(credentials(), "api.github.com", "ada")->token, "ghp_moved");
  EXPECT_EQ(store::find_at(credentials(), "gitea", "")->token, "gitea-single");
  EXPECT_EQ(store::find_at(credentials(), "gitlab.com", "")->token, "glpat-single");
  store::DisplayMap records = store::load_display_cache_at(dir.located());
  EXPECT_EQ(records["api.github.com|ada"].created_at, 3u);
  EXPECT_EQ(records["api.github.com|ada"].scopes, std::vector<std::string>{"repo"});
  EXPECT_EQ(records["gitea|"].name, "default");
  EXPECT_EQ(vault.secrets.count("forge_token:github:ci"), 0u);
  EXPECT_EQ(vault.secrets.count("forge_pat_meta:github"), 0u);
  EXPECT_EQ(testing::read_file(migration_done_marker(dir.located())), "migrated");

  Vault again;
  again.secrets = {{"forge_token:github", "new"}};
  ASSERT_TRUE(run(again));
  EXPECT_TRUE(again.reads.empty());  // the marker ends every later run before it reads
}

// A run that cannot finish loses nothing: what moved keeps its record and its secret stays in
// the vault, so the next run moves it again.
TEST_F(VaultMove, AFailedRunKeepsEverySecretAndWritesNoMarker) {
  Vault vault;
  vault.secrets = {{"forge_token:codeberg", "cb-token"}, {"forge_token:github", "gh-token"}};
  vault.fail_on = "forge_pat_meta:gitlab";
  auto report = run(vault);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Vault is locked.");
  EXPECT_TRUE(vault.deletes.empty());
  EXPECT_EQ(vault.secrets.size(), 2u);
  EXPECT_EQ(store::find_at(credentials(), "codeberg.org", "")->token, "cb-token");
  EXPECT_EQ(store::load_display_cache_at(dir.located()).count("api.github.com|"), 1u);
  EXPECT_FALSE(fs::exists(migration_done_marker(dir.located())));

  vault.fail_on.clear();
  ASSERT_EQ(run(vault)->migrated, 2u);
  EXPECT_TRUE(vault.secrets.empty());
}

TEST_F(VaultMove, NothingMovesAtStartUntilTheUserAgrees) {
  // Without the agreement the start-up step reads no secret and writes nothing (it would fail
  // with no vault in this process if it tried, and log that).
  migrate_vault_pats();
  EXPECT_FALSE(fs::exists(credentials()));
  EXPECT_FALSE(fs::exists(migration_done_marker(dir.located())));
  EXPECT_FALSE(fs::exists(store::display_cache_path(dir.located())));

  Vault vault;
  vault.secrets = {{"forge_pat_meta:github", R"([{"name": "ci"}])"}, {"forge_token:github:ci", "ghp_x"}};
  auto pending = vault_tokens_pending_at(dir.located(), vault.reader());
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (nlohmann::json::array({{{"forge", "github"}, {"name", "ci"}}})));
  EXPECT_EQ(pending->dump().find("ghp_x"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::forge_release
