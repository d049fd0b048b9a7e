// Bond files and the user's personal identity files: identifier checks, listing, deletion with
// the sharing file, the purge, and the start-up fold of retired files (once, and only sealed).
#include "identity/bonds.h"

#include <gtest/gtest.h>

#include "agents/agent_deletion.h"
#include "identity/personal_files.h"
#include "vault_fixture.h"

namespace quillmere::identity {
namespace {

using Bonds = VaultFixture;

// The label is part of the contract: it names the offending field in the refusal, and the failing
// rows compare the whole text. Trimming comes before the character check, so " ivra " passes as
// "ivra", while two blanks are refused as empty and not as invalid characters.
TEST(BondIds, ChecksKeepOnePlainPathComponent) {
  struct Case {
    std::string value, label;
    // A set value is the trimmed id expected back; nullopt makes the loop compare the error
    // instead.
    std::optional<std::string> ok;
    std::string error;
  };
  const Case cases[] = {
      {" ivra ", "agent_id", "ivra", ""},
      {"a_B-9", "target", "a_B-9", ""},
      {"  ", "agent_id", std::nullopt, "agent_id cannot be empty."},
      {"team/agent-x", "agentname", std::nullopt, "Invalid agentname: use only letters, numbers, '-' or '_'."},
      {"..", "agent_id", std::nullopt, "Invalid agent_id: use only letters, numbers, '-' or '_'."},
      {"\xC3\xA9", "target", std::nullopt, "Invalid target: use only letters, numbers, '-' or '_'."},
  };
  for (const Case& c : cases) {
    auto got = validate_bond_id(c.value, c.label);
    if (c.ok) {
      EXPECT_EQ(got, *c.ok);
    } else {
      // A success here leaves no error to read on the next line, so the assertion ends the test
      // first.
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Personal file names are trimmed before matching too, and a refusal repeats the name it was
  // given. EMOTIONS.md, one of the files the fold below retires, is refused as well.
  EXPECT_EQ(validate_personal_file_name(" PERSONALITY.md "), "PERSONALITY.md");
  EXPECT_EQ(validate_personal_file_name("identity.md").error(), "Invalid personal identity file name: identity.md");
  EXPECT_EQ(validate_personal_file_name("EMOTIONS.md").error(), "Invalid personal identity file name: EMOTIONS.md");
}

// The steps share one data directory and depend on each other: the user bond saved first is what
// the purge removes, and blank.md has to survive both purges to be the subject of the final
// deletion.
TEST_F(Bonds, SaveReadListDeleteAndPurge) {
  // The id is trimmed, whereas the text keeps its leading and trailing line breaks.
  auto saved = save_user_bond({" veska ", "\nOld friend.\n"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->md_text, "\nOld friend.\n");
  EXPECT_EQ(saved->updated_by, "desktop-ui");
  auto read = read_user_bond({"veska"});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->md_text, "\nOld friend.\n");
  EXPECT_EQ(read->updated_at, std::nullopt);

  // This config supplies the display name listed for the bond to veska. There is no agent called
  // blank, so that bond's display name stays unset.
  put("agents/veska/config.json", R"({"display_name":"Veska"})");
  put("agents/ivra/IDENTITY/BONDS/veska.md", "Sister.");
  put("agents/ivra/IDENTITY/BONDS/veska_sharing.json", "{}");
  put("agents/ivra/IDENTITY/BONDS/blank.md", " \n");
  put("agents/ivra/IDENTITY/BONDS/notes.MD", "x");
  // Of the five entries now in the directory, the sharing file, notes.MD (the extension is
  // case-sensitive) and this folder are left out, which gives the two bonds counted below.
  fs::create_directories(data() / "agents/ivra/IDENTITY/BONDS/folder.md");
  auto list = list_agent_bonds("ivra");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->bonds.size(), 2u);
  // The indexes rely on the list being sorted by target, because directory iteration promises no
  // order.
  EXPECT_EQ(list->bonds[0].target, "blank");
  EXPECT_FALSE(list->bonds[0].has_content);
  EXPECT_EQ(list->bonds[0].display_name, std::nullopt);
  EXPECT_EQ(list->bonds[1].target, "veska");
  EXPECT_EQ(list->bonds[1].display_name, "Veska");
  EXPECT_TRUE(list_agent_bonds("nobody")->bonds.empty());
  EXPECT_EQ(read_agent_bond({"ivra", " "}).error(), "target cannot be empty.");

  // The override goes into a folder named after the agent, beside the bond file of the same name;
  // the purge must leave that folder in place.
  ASSERT_TRUE(save_bond_override({"veska", "IDENTITY.md", "override"}));
  put("user/USER/BONDS/veska_sharing.json", "{}");
  put("agents/ivra/config.json", "{}");
  // The purge works in both directions: the user's bond to veska and ivra's bond to veska go, each
  // with its sharing file.
  agents::purge_agent_bonds_sync(located(), "veska");
  EXPECT_FALSE(fs::exists(data() / "user/USER/BONDS/veska.md"));
  EXPECT_FALSE(fs::exists(data() / "user/USER/BONDS/veska_sharing.json"));
  EXPECT_FALSE(fs::exists(data() / "agents/ivra/IDENTITY/BONDS/veska.md"));
  EXPECT_FALSE(fs::exists(data() / "agents/ivra/IDENTITY/BONDS/veska_sharing.json"));
  EXPECT_TRUE(fs::exists(data() / "user/USER/BONDS/veska/IDENTITY.md"));
  // A reference that is no plain name must not lead the purge out of a bonds directory; ivra's
  // remaining bond shows nothing else was taken.
  agents::purge_agent_bonds_sync(located(), "../ivra");
  EXPECT_TRUE(fs::exists(data() / "agents/ivra/IDENTITY/BONDS/blank.md"));

  put("agents/ivra/IDENTITY/BONDS/blank_sharing.json", "{}");
  ASSERT_TRUE(delete_agent_bond({"ivra", "blank"}));
  EXPECT_FALSE(fs::exists(data() / "agents/ivra/IDENTITY/BONDS/blank_sharing.json"));
  EXPECT_TRUE(delete_agent_bond({"ivra", "blank"}));  // already gone
}

// The fold moves EMOTIONS.md into a section at the end of PERSONALITY.md and PHYSICAL.md into one
// in IDENTITY.md. Successive calls on the same directory meet a locked vault, an unlocked one and
// a finished migration.
TEST_F(Bonds, RetiredFilesFoldOnceAndOnlyWhileTheyCanBeSealed) {
  put("user/USER/EMOTIONS.md", " \ncalm\n ");
  put("user/USER/PERSONALITY.md", "Curious.\n\n");
  put("user/USER/PHYSICAL.md", "tall");
  // The files above were written as plain text before the account existed, so the fold meets
  // unsealed sources although its own output has to be sealed.
  create_account();
  // Locked, with an account: nothing is folded in the clear and the marker waits.
  ASSERT_TRUE(migrate_user_identity_files_v1(located()));
  EXPECT_TRUE(fs::exists(data() / "user/USER/EMOTIONS.md"));
  EXPECT_EQ(raw("user/USER/PERSONALITY.md"), "Curious.\n\n");
  EXPECT_FALSE(fs::exists(data() / "user/USER/.v1_identity_migrated"));

  unlock();
  // A run that wrote the target but stopped before removing its source is not folded twice.
  ASSERT_TRUE(crypto::write_encrypted_file(data() / "user/USER/IDENTITY.md", "Me.\n\n## Physical\n\ntall\n"));
  ASSERT_TRUE(migrate_user_identity_files_v1(located()));
  // Traced: "Curious.\n\n" loses its trailing breaks, then the heading and the trimmed "calm" are
  // appended, each after a blank line.
  EXPECT_EQ(*read_md_or_empty(data() / "user/USER/PERSONALITY.md"), "Curious.\n\n## Emotions\n\ncalm");
  // The Physical section is already there, so the text stays as it was and just the source file is
  // removed.
  EXPECT_EQ(*read_md_or_empty(data() / "user/USER/IDENTITY.md"), "Me.\n\n## Physical\n\ntall");
  EXPECT_TRUE(crypto::looks_sealed(raw("user/USER/PERSONALITY.md")));
  EXPECT_FALSE(fs::exists(data() / "user/USER/EMOTIONS.md"));
  EXPECT_FALSE(fs::exists(data() / "user/USER/PHYSICAL.md"));
  EXPECT_EQ(raw("user/USER/.v1_identity_migrated"), "v1\n");

  // With the marker present a returning retired file is left alone.
  put("user/USER/EMOTIONS.md", "again");
  ASSERT_TRUE(migrate_user_identity_files_v1(located()));
  EXPECT_TRUE(fs::exists(data() / "user/USER/EMOTIONS.md"));
}

TEST_F(Bonds, AFailedFoldKeepsBothFilesAndTheSweepRemovesRetiredFiles) {
  create_account();
  unlock();
  ASSERT_TRUE(crypto::write_encrypted_file(data() / "user/USER/EMOTIONS.md", "calm"));
  vault_->lock();
  // A sealed source that cannot be opened fails the migration; nothing changes.
  auto always = [] { return true; };
  // With a predicate that answers true, the locked vault does not end the run early with success
  // as in the test above; the fold goes on to read the sealed source and fails there. The unary
  // plus turns the captureless lambda into a plain function pointer.
  auto st = migrate_user_identity_files_v1(located(), +always);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Failed to read ")) << st.error();
  EXPECT_FALSE(fs::exists(data() / "user/USER/PERSONALITY.md"));

  put("user/USER/RELATIONSHIPS.md", "old");
  // The sweep removes regular files, so a directory that bears a retired name must stay.
  fs::create_directories(data() / "user/USER/CURRICULUM.md");
  sweep_retired_personal_identity_files(located());
  EXPECT_FALSE(fs::exists(data() / "user/USER/RELATIONSHIPS.md"));
  EXPECT_TRUE(fs::is_directory(data() / "user/USER/CURRICULUM.md"));
}

}  // namespace
}  // namespace quillmere::identity
