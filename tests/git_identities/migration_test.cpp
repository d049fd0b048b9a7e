#include "git_identities/migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::git_identities {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

class MigrationTest : public ::testing::Test {
 protected:
  void put(const char* name, const std::string& text) { write_file(dirs_.data() / "git" / name, text); }
  TempDataDir dirs_;
};

TEST_F(MigrationTest, NothingToMigrateStillMarksTheStoreOnce) {
  Result<IdentityMigrationReport> report = migrate_v1_at(dirs_.located());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->rules_migrated + report->accounts_migrated, 0u);
  GitIdentitiesDoc doc = load_doc_at(dirs_.located());
  EXPECT_EQ(doc.version, 1u);
  EXPECT_TRUE(doc.migration_v1_done);
  // A second run reads nothing, even when older files appeared meanwhile.
  put("identity_rules.json", R"([{"id":"r","label":"R","name":"N","email":"n@x"}])");
  const std::string before = read_file(identities_store_path(dirs_.located()));
  ASSERT_TRUE(migrate_v1_at(dirs_.located()));
  EXPECT_EQ(read_file(identities_store_path(dirs_.located())), before);
}

TEST_F(MigrationTest, RulesAccountsAndTheDefaultBecomeIdentities) {
  put("identity_rules.json", R"([
    {"id":"work","label":"  ","remote_pattern":"git@Git.Example.org:Acme/tools.git","name":"Ann","email":"ann@acme.org","enabled":false},
    {"id":"work","label":"Work 2","remote_pattern":"ssh://git@h.example:2222/team/repo","name":"Bob","email":"bob@x"},
    {"label":"no id","name":"C","email":"c@x"},
    ["default","Array form","https://u@H.example/acme/x","D","d@x"]
  ])");
  put("forge_accounts.json", R"({"accounts":[
    {"id":"gh","forge":"github","username":"octo","authoring_name":"Octo","authoring_email":"o@x"},
    {"id":"tea","forge":"gitea","host":null,"username":"t","authoring_name":"T","authoring_email":"t@x","forge_user_id":7}
  ]})");
  put("config", "[user]\n\tname = Bob\n\temail = bob@x\n");
  Result<IdentityMigrationReport> report = migrate_v1_at(dirs_.located());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->rules_migrated, 3u);
  EXPECT_EQ(report->accounts_migrated, 2u);
  ASSERT_EQ(report->skipped.size(), 1u);
  EXPECT_EQ(report->skipped[0], (std::pair<std::string, std::string>{"", "git identity: id must be 1..=64 characters"}));
  EXPECT_TRUE(report->default_activated);
  EXPECT_FALSE(report->default_created);

  const std::vector<GitIdentity> list = identities_list_at(dirs_.located());
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].id, "work");
  EXPECT_EQ(list[0].label, "work");
  EXPECT_EQ(list[0].username, "Acme");
  EXPECT_EQ(list[1].id, "work-2");
  EXPECT_EQ(list[1].username, "team");
  EXPECT_TRUE(list[1].active);
  EXPECT_EQ(list[2].id, "default");
  EXPECT_EQ(list[2].username, "acme");
  EXPECT_EQ(list[3].label, "octo (github)");
  EXPECT_EQ(list[3].host.value_or(""), "api.github.com");
  EXPECT_FALSE(list[4].host);
  EXPECT_EQ(list[0].created_at, list[4].created_at);
}

TEST_F(MigrationTest, TheDefaultIsCreatedUnlessAPlaceholderOrSwitchedOff) {
  put("identity_rules.json", R"([{"id":"default","label":"D","name":"X","email":"x@x"}])");
  put("config", "[user]\n\tname = Real Name\n\temail = real@x\n");
  Result<IdentityMigrationReport> report = migrate_v1_at(dirs_.located());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->default_created);
  std::vector<GitIdentity> list = identities_list_at(dirs_.located());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, "default-2");
  EXPECT_EQ(list[1].label, "Default");
  EXPECT_TRUE(list[1].active);
  EXPECT_EQ(list[1].created_at, "");

  TempDataDir other;
  write_file(other.data() / "git" / "config", "[user]\n\tname = Quillmere User\n\temail = a@b\n");
  ASSERT_TRUE(migrate_v1_at(other.located()));
  EXPECT_TRUE(identities_list_at(other.located()).empty());

  TempDataDir off;
  write_file(off.data() / "git" / "config", "[user]\n\tname = Real\n\temail = r@x\n");
  write_file(off.data() / "git" / "default_identity.json", R"({"enabled":false})");
  report = migrate_v1_at(off.located());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->default_activated);
  ASSERT_EQ(identities_list_at(off.located()).size(), 1u);
  EXPECT_FALSE(active_identity_at(off.located()));
}

TEST_F(MigrationTest, OneRefusedAccountHidesTheWholeAccountsFile) {
  put("forge_accounts.json", R"({"accounts":[
    {"id":"ok","forge":"gitlab","username":"u","authoring_name":"U","authoring_email":"u@x"},
    {"id":"bad","forge":"gitlab","username":"v","authoring_name":"V"}]})");
  Result<IdentityMigrationReport> report = migrate_v1_at(dirs_.located());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->accounts_migrated, 0u);
  EXPECT_TRUE(report->skipped.empty());
}

// Identities added while an earlier run's write kept failing are kept, and migrated ids stay
// unique against them.
TEST_F(MigrationTest, IdentitiesAlreadyInTheStoreAreKept) {
  GitIdentity mine{.id = "work", .label = "Mine", .name = "M", .email = "m@x"};
  mine.active = true;
  ASSERT_TRUE(identities_set_at(dirs_.located(), mine));
  put("identity_rules.json", R"([{"id":"work","label":"Old","name":"O","email":"o@x"}])");
  ASSERT_TRUE(migrate_v1_at(dirs_.located()));
  const std::vector<GitIdentity> list = identities_list_at(dirs_.located());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "Mine");
  EXPECT_TRUE(list[0].active);
  EXPECT_EQ(list[1].id, "work-2");
}

TEST(RemotePattern, FindsHostAndOwner) {
  using P = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    P expected;
  } cases[] = {
      {"git@H.Example:Acme/tools.git", P{{"h.example", "Acme"}}},
      {"https://user@H.example/acme/x", P{{"h.example", "acme"}}},
      {"ssh://git@h.example:2222/team/repo", P{{"h.example:2222", "team"}}},
      {"https://h.example///deep/x", P{{"h.example", "deep"}}},
      {"/srv/git/repo", std::nullopt},
      {"git@hostonly", std::nullopt},
      {"https://h.example/ac*me/x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_remote_pattern(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quillmere::git_identities
