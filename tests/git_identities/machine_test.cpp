#include "git_identities/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ssh_machine/blocks.h"
#include "support/temp_dir.h"

namespace quillmere::git_identities {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

TEST(SshSetups, OneSetupPerPlainAlias) {
  const std::vector<SshSetup> setups = parse_ssh_setups(
      "Host *\n  User nobody\n"
      "# quillmere:Work key\n"
      "Host Work other *.x\n"
      "  HostName = codeberg.org\n  HostName second\n  User git\n  User again\n  IdentityFile ~/.ssh/w\n"
      "# quillmere\nHost flagged\n"
      "# quillmere:lost\n# a comment\nHost plain\n  HostName=plain.example\n"
      "Match host x\n  HostName ignored\n"
      "# quillmere:kept\n  ForwardAgent no\nHost after-key\n");
  ASSERT_EQ(setups.size(), 5u);
  EXPECT_EQ(setups[0].alias, "work");
  EXPECT_EQ(setups[1].alias, "other");
  for (int i : {0, 1}) {
    EXPECT_EQ(setups[i].host_name.value_or(""), "codeberg.org");
    EXPECT_EQ(setups[i].user, "git");
    EXPECT_EQ(setups[i].identity_file.value_or(""), "~/.ssh/w");
    EXPECT_EQ(setups[i].tag.value_or("-"), "Work key");
    EXPECT_TRUE(setups[i].ours);
  }
  EXPECT_EQ(setups[2].tag.value_or("-"), "");
  EXPECT_TRUE(setups[2].ours);
  EXPECT_FALSE(setups[3].ours);
  EXPECT_EQ(setups[3].host_name.value_or(""), "plain.example");
  EXPECT_EQ(setups[4].alias, "after-key");
  EXPECT_EQ(setups[4].tag.value_or("-"), "kept");
}

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() { ssh_machine::reset_backup_flag_for_tests(); }
  void ssh_config(const std::string& text) { write_file(dirs_.home() / ".ssh" / "config", text); }
  TempDataDir dirs_;
};

TEST_F(MachineTest, PublicKeyCommentsNeedAnAt) {
  write_file(dirs_.home() / ".ssh" / "a.pub", "ssh-ed25519 AAAA me@laptop\nsecond line\n");
  write_file(dirs_.home() / ".ssh" / "b.pub", "ssh-ed25519 AAAA\n");
  EXPECT_EQ(pub_comment_of("~/.ssh/a", dirs_.home()).value_or(""), "me@laptop");
  EXPECT_FALSE(pub_comment_of("~/.ssh/b", dirs_.home()));
  EXPECT_FALSE(pub_comment_of("~/.ssh/missing", dirs_.home()));
  EXPECT_FALSE(pub_comment_of("~/.ssh/a", std::nullopt));
}

TEST_F(MachineTest, SyncDetectsNewSetupsOnceAndAttachesMatchingKeys) {
  write_file(dirs_.home() / ".ssh" / "cb.pub", "ssh-ed25519 AAAA me@cb\n");
  ssh_config(
      "Host cb\n  HostName codeberg.org\n  User git\n  IdentityFile ~/.ssh/cb\n"
      "Host box\n  HostName box.example\n  User deploy\n"
      "Host keyed\n  HostName k.example\n  IdentityFile ~/.ssh/shared\n");
  GitIdentity has_key{.id = "mine", .label = "Mine", .name = "", .email = ""};
  has_key.ssh_key_path = (dirs_.home() / ".ssh" / "shared").string();
  ASSERT_TRUE(identities_set_at(dirs_.located(), has_key));

  Result<std::vector<GitIdentity>> found = sync_detected_at(dirs_.located(), dirs_.home());
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].label, "cb");
  EXPECT_EQ((*found)[0].role.value_or(""), "forge");
  EXPECT_EQ((*found)[0].username, "") << "the ssh user of a forge is no account name";
  EXPECT_EQ((*found)[0].pub_comment.value_or(""), "me@cb");
  EXPECT_TRUE((*found)[0].detected);
  EXPECT_EQ((*found)[1].role.value_or(""), "server");
  EXPECT_EQ((*found)[1].username, "deploy");
  const std::vector<GitIdentity> list = identities_list_at(dirs_.located());
  EXPECT_EQ(list[0].ssh_alias.value_or(""), "keyed") << "the alias joins the identity with the same key";

  Result<std::vector<GitIdentity>> again = sync_detected_at(dirs_.located(), dirs_.home());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(identities_list_at(dirs_.located()).size(), 3u);
}

TEST_F(MachineTest, TheMachineGitconfigIsImportedAdoptedOrLeftToTheUser) {
  write_file(dirs_.home() / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@x\n");
  Result<std::vector<GitIdentity>> found = sync_detected_at(dirs_.located(), dirs_.home());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].label, "Default");
  EXPECT_TRUE((*found)[0].active);

  TempDataDir one;
  write_file(one.home() / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@x\n");
  ASSERT_TRUE(identities_set_at(one.located(), GitIdentity{.id = "f", .label = "F", .name = "Kept", .email = ""}));
  found = sync_detected_at(one.located(), one.home());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "Kept");
  EXPECT_EQ((*found)[0].email, "ann@x");
  EXPECT_TRUE((*found)[0].active);

  TempDataDir two;
  write_file(two.home() / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@x\n");
  ASSERT_TRUE(identities_set_at(two.located(), GitIdentity{.id = "a", .label = "A", .name = "", .email = ""}));
  ASSERT_TRUE(identities_set_at(two.located(), GitIdentity{.id = "b", .label = "B", .name = "", .email = ""}));
  found = sync_detected_at(two.located(), two.home());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());

  TempDataDir placeholder;
  write_file(placeholder.home() / ".gitconfig", "[user]\n\tname = Quillmere User\n\temail = q@x\n");
  found = sync_detected_at(placeholder.located(), placeholder.home());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

TEST_F(MachineTest, AnIdentitysBlockFollowsItsAlias) {
  GitIdentity identity{.id = "work", .label = "Work", .name = "", .email = ""};
  identity.ssh_alias = "w1";
  identity.host = "codeberg.org";
  identity.ssh_key_path = "~/.ssh/w";
  machine_sync_identity(dirs_.home(), std::nullopt, identity);
  EXPECT_EQ(read_file(dirs_.home() / ".ssh" / "config"),
            "# quillmere:work\nHost w1\n    HostName codeberg.org\n    User git\n    IdentityFile ~/.ssh/w\n"
            "    IdentitiesOnly yes\n");
  GitIdentity moved = identity;
  moved.ssh_alias = "w2";
  machine_sync_identity(dirs_.home(), identity, moved);
  const std::string text = read_file(dirs_.home() / ".ssh" / "config");
  EXPECT_EQ(text.find("Host w1"), std::string::npos);
  EXPECT_NE(text.find("Host w2"), std::string::npos);

  // The user's own block for the new alias is left alone.
  ssh_config("Host w3\n  HostName mine\n");
  GitIdentity third = moved;
  third.ssh_alias = "w3";
  machine_sync_identity(dirs_.home(), moved, third);
  EXPECT_EQ(read_file(dirs_.home() / ".ssh" / "config"), "Host w3\n  HostName mine\n");
}

TEST_F(MachineTest, MachineSetupsListsEachSetupWithItsIdentity) {
  EXPECT_TRUE(machine_setups().error().starts_with("ssh-config read failed: "));
  write_file(dirs_.home() / ".ssh" / "k.pub", "ssh-ed25519 AAAA k@host\n");
  ssh_config("# quillmere:t\nHost Alpha\n  HostName a.example\n  IdentityFile ~/.ssh/k\nHost beta\n");
  GitIdentity linked{.id = "l", .label = "Linked", .name = "", .email = ""};
  linked.ssh_alias = "alpha";
  ASSERT_TRUE(identities_set_at(dirs_.located(), linked));
  Result<nlohmann::ordered_json> setups = machine_setups();
  ASSERT_TRUE(setups) << setups.error();
  EXPECT_EQ(setups->dump(),
            R"([{"alias":"alpha","host_name":"a.example","identity_file":"~/.ssh/k","linked_to":"Linked","ours":true,"pub_comment":"k@host","user":""},)"
            R"({"alias":"beta","host_name":null,"identity_file":null,"linked_to":null,"ours":false,"pub_comment":null,"user":""}])");
  EXPECT_EQ(resolve_ssh_setup_at(dirs_.home(), "ALPHA")->host_name.value_or(""), "a.example");
  EXPECT_EQ(resolve_ssh_setup_at(dirs_.home(), "gamma").error(), "no ssh setup with the alias gamma on this machine");
  quillmere::testing::ScopedEnv no_home("HOME", "");
  EXPECT_EQ(machine_setups().error(), "HOME is not set");
}

}  // namespace
}  // namespace quillmere::git_identities
