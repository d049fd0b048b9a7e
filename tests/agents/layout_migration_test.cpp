// The agent folder migrations on a layout-0 fixture, run twice, and the merge helper.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/layout_migration.h"
#include "crypto/encrypted_file.h"
#include "support/temp_dir.h"
#include "test_vault.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Every file below `root` with its content, as "relative/path=content".
std::set<std::string> snapshot(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // Folders are recorded with a trailing slash, so an empty one left behind or newly made also
    // shows up as a difference. The set sorts the entries, which makes the order of the directory
    // walk irrelevant.
    out.insert(e.is_directory() ? rel + "/" : rel + "=" + read_file(e.path()));
  }
  return out;
}

// Fills `a` with the oldest folder layout. The short contents identify each file after it has
// moved, and "gone" marks the two that the migration is expected to drop.
void make_layout0(const fs::path& a) {
  write_file(a / "config.json", "{}");
  write_file(a / "Pictures/References/Face/f1.png", "f1");
  // Takes the name that the moved f1.png wants. The existing file keeps it and the newcomer
  // becomes f1_1.png.
  write_file(a / "References/Images/Face/f1.png", "existing");
  write_file(a / "Audio/VoiceReferences/CleanSamples/c.wav", "c");
  write_file(a / "Audio/VoiceReferences/StyleSamples/s.wav", "s");
  write_file(a / "Audio/VoiceReferences/notes.txt", "n");
  // Of the two pictures, this one becomes ProfilePicture.jpg, keeping its extension, and the other
  // goes to the archived ones in .meta.
  write_file(a / "Pictures/ProfilePictures/profile_picture.jpg", "pfp");
  write_file(a / "Pictures/ProfilePictures/nova_profile_picture.png", "second");
  write_file(a / "Pictures/Misc/m.png", "m");
  write_file(a / "Downloads/Generated/DeepAgentWizard/Face/w.png", "w");
  write_file(a / "Downloads/Generated/Chats/c.json", "gone");
  write_file(a / "Downloads/Received/r.bin", "gone");
  write_file(a / "index/assets_index.json", "{}");
  // The outer whitespace is there to be trimmed: the merged IDENTITY.md must read "## Physical", a
  // blank line and "tall", with no newline at the end.
  write_file(a / "IDENTITY/CORE/PHYSICAL.md", "  tall \n");
  // Emotions have no file of their own in the new layout. The text is appended to PERSONALITY.md
  // under an "## Emotions" heading.
  write_file(a / "IDENTITY/EMOTIONS.md", "calm");
  write_file(a / "IDENTITY/PERSONALITY.md", "kind");
  write_file(a / "IDENTITY/CORE/NOTES.md", "core notes");
  write_file(a / "IDENTITY/BONDS/system_ivra.md", "bond");
  write_file(a / "Documents/d.txt", "d");
  write_file(a / "Videos/v.mp4", "v");
  write_file(a / ".version", "3");
  fs::create_directories(a / "Chats");
}

TEST(LayoutMigration, Layout0FixtureTwice) {
  TempDataDir dd;
  const fs::path a = dd.data() / "agents/nova";
  make_layout0(a);
  // The _base and system folders hold paths that would be moved in an ordinary agent. They must be
  // passed over, without even a .meta folder being made.
  write_file(dd.data() / "agents/_base/Pictures/Misc/keep.png", "k");
  write_file(dd.data() / "agents/system/Documents/keep.txt", "k");
  write_file(dd.data() / "user/USER/BONDS/system_ivra.md", "user bond");
  write_file(dd.data() / "user/USER/BONDS/system_ivra_sharing.json", "{}");
  // The new name is already taken here, so system_ivra_sharing.json must keep its old name instead
  // of overwriting this file. The .md file and the folder have no such clash and are renamed.
  write_file(dd.data() / "user/USER/BONDS/ivra_sharing.json", "newer");
  fs::create_directories(dd.data() / "user/USER/BONDS/system_ivra");
  // Holds the agent under its old and its new name, in the list and in the permissions, so that
  // renaming "system/ivra" to "ivra" produces a clash in both.
  write_file(dd.data() / "workspaces/organizations/o/metadata.json",
             R"({"z":1,"agent_members":["system/ivra","ivra"],"permissions":{"system/ivra":"rw","ivra":"r"}})");
  // Contains no old name, so it must not be written again. Its "z" key in first place would reveal
  // a rewrite, because a rewritten file comes out with its keys sorted.
  write_file(dd.data() / "workspaces/organizations/o/teams/t/metadata.json", R"({"z":1,"agent_members":["veska"]})");

  ASSERT_TRUE(migrate_all_agent_dirs());
  // Covers the whole data directory, not just the agent, so that the second run is also held to
  // leaving bonds and workspaces untouched.
  const auto after_first = snapshot(dd.data());
  const std::set<std::string> expected_agent = {
      ".meta/",
      ".meta/.v1_migrated=v1\n",
      ".meta/.v1_identity_merged=v1\n",
      ".meta/.version=3",
      ".meta/archived_pfps/",
      ".meta/archived_pfps/m.png=m",
      ".meta/archived_pfps/nova_profile_picture.png=second",
      ".meta/assets_index.json={}",
      ".meta/wizard_pool/",
      ".meta/wizard_pool/Face/",
      ".meta/wizard_pool/Face/w.png=w",
      ".scratch/",
      ".scratch/d.txt=d",
      ".scratch/v.mp4=v",
      "IDENTITY/",
      "IDENTITY/BONDS/",
      "IDENTITY/BONDS/ivra.md=bond",
      "IDENTITY/IDENTITY.md=## Physical\n\ntall",
      "IDENTITY/NOTES.md=core notes",
      "IDENTITY/PERSONALITY.md=kind\n\n## Emotions\n\ncalm",
      "ProfilePicture.jpg=pfp",
      "References/",
      "References/Images/",
      "References/Images/Face/",
      "References/Images/Face/f1.png=existing",
      "References/Images/Face/f1_1.png=f1",
      "References/Voice/",
      "References/Voice/Clean/",
      "References/Voice/Clean/c.wav=c",
      "References/Voice/Style/",
      "References/Voice/Style/s.wav=s",
      "References/Voice/notes.txt=n",
      "config.json={}",
  };
  // Comparing the complete set also catches leftovers: an emptied Pictures, Audio or Downloads
  // folder that was not removed would appear as an extra entry.
  EXPECT_EQ(snapshot(a), expected_agent);
  EXPECT_TRUE(fs::exists(dd.data() / "agents/_base/Pictures/Misc/keep.png"));
  EXPECT_TRUE(fs::exists(dd.data() / "agents/system/Documents/keep.txt"));
  EXPECT_FALSE(fs::exists(dd.data() / "agents/_base/.meta"));

  const fs::path bonds = dd.data() / "user/USER/BONDS";
  EXPECT_EQ(read_file(bonds / "ivra.md"), "user bond");
  EXPECT_TRUE(fs::exists(bonds / "system_ivra_sharing.json"));  // both names exist: unchanged
  EXPECT_EQ(read_file(bonds / "ivra_sharing.json"), "newer");
  EXPECT_TRUE(fs::is_directory(bonds / "ivra"));
  const auto org = nlohmann::ordered_json::parse(read_file(dd.data() / "workspaces/organizations/o/metadata.json"));
  // The list keeps both entries, now equal, as duplicates are not removed. An object cannot hold
  // one key twice, and there the value of the old name, "rw", replaces "r".
  EXPECT_EQ(org.dump(), R"({"agent_members":["ivra","ivra"],"permissions":{"ivra":"rw"},"z":1})");
  EXPECT_EQ(read_file(dd.data() / "workspaces/organizations/o/teams/t/metadata.json"),
            R"({"z":1,"agent_members":["veska"]})");

  // Second start: nothing changes at all.
  ASSERT_TRUE(migrate_all_agent_dirs());
  EXPECT_EQ(snapshot(dd.data()), after_first);
}

TEST(LayoutMigration, Layout1WithoutMarkerAndEdgeCases) {
  TempDataDir dd;
  ASSERT_TRUE(migrate_all_agent_dirs());  // no agents folder: nothing to do
  const fs::path a = dd.data() / "agents/vega";
  // A picture already in the new place wins. The older one is archived under its own file name and
  // not thrown away.
  write_file(a / "ProfilePicture.png", "top");
  write_file(a / "Pictures/ProfilePictures/profile_picture.png", "older");
  fs::create_directories(a / "Chats");
  ASSERT_TRUE(migrate_all_agent_dirs());
  EXPECT_EQ(read_file(a / "ProfilePicture.png"), "top");
  EXPECT_EQ(read_file(a / ".meta/archived_pfps/profile_picture.png"), "older");
  EXPECT_TRUE(fs::is_directory(a / ".scratch"));
  EXPECT_FALSE(fs::exists(a / "Chats"));
  EXPECT_FALSE(fs::exists(a / "Pictures"));
  EXPECT_FALSE(fs::exists(a / ".meta/.v1_identity_merged"));  // no IDENTITY folder

  // With the marker present, a newly appearing legacy document is left alone.
  write_file(a / "IDENTITY/IDENTITY.md", "x");
  // This run is the first to find an IDENTITY folder, so it writes the identity marker, although
  // the folder moves were finished earlier. The two steps are tracked by separate markers.
  ASSERT_TRUE(migrate_all_agent_dirs());
  write_file(a / "IDENTITY/EMOTIONS.md", "late");
  ASSERT_TRUE(migrate_all_agent_dirs());
  EXPECT_EQ(read_file(a / "IDENTITY/EMOTIONS.md"), "late");
}

TEST(LayoutMigration, MergeNumbersClashes) {
  TempDir t;
  const fs::path src = t.path() / "src";
  const fs::path dst = t.path() / "dst";
  // Both a.png and a_1.png exist in the target, so the number counts up to the first free name,
  // a_2.png.
  write_file(src / "a.png", "new");
  // Without an extension the number goes at the end, notes_1; with one it goes before the dot, as
  // in x_1.txt.
  write_file(src / "notes", "n2");
  // A folder present on both sides is merged file by file, not renamed as a whole.
  write_file(src / "sub/x.txt", "x2");
  write_file(dst / "a.png", "a");
  write_file(dst / "a_1.png", "a1");
  write_file(dst / "notes", "n1");
  write_file(dst / "sub/x.txt", "x1");
  ASSERT_TRUE(move_dir_contents_merge(src, dst));
  // The source folder itself must go too, once its contents have been moved.
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dst / "a_2.png"), "new");
  EXPECT_EQ(read_file(dst / "notes_1"), "n2");
  EXPECT_EQ(read_file(dst / "sub/x_1.txt"), "x2");
  EXPECT_EQ(read_file(dst / "sub/x.txt"), "x1");
}

// A failing step leaves the earlier moves done, writes no marker, and is retried next start.
TEST(LayoutMigration, FailedStepIsRetried) {
  TempDataDir dd;
  const fs::path a = dd.data() / "agents/nova";
  write_file(a / "Pictures/Misc/m.png", "m");
  write_file(a / "index/i.json", "{}");
  // A plain file named .meta makes it impossible to create .meta/archived_pfps, which stops the
  // picture step.
  write_file(a / ".meta", "a file where the folder should be");
  auto r = migrate_agent_dir_v0_to_v1(a);
  ASSERT_FALSE(r);
  // The error begins with the source and target of the failed step. The system's reason after the
  // colon is not compared.
  EXPECT_TRUE(r.error().starts_with("Pictures/Misc → .meta/archived_pfps: ")) << r.error();
  fs::remove(a / ".meta");
  auto again = migrate_agent_dir_v0_to_v1(a);
  ASSERT_TRUE(again) << again.error();
  // The value tells whether a migration was carried out: true for the retry, false for the call
  // after it, which finds the work done.
  EXPECT_TRUE(*again);
  EXPECT_EQ(read_file(a / ".meta/i.json"), "{}");
  EXPECT_FALSE(*migrate_agent_dir_v0_to_v1(a));
}

// An encrypted identity document that cannot be opened (vault locked at start-up) is never
// replaced by a merge that took it for empty: the agent is left for a later start.
TEST(LayoutMigration, IdentityMergeWaitsForUnreadableDocuments) {
  TempDataDir dd;
  testing::TestVault vault(9);
  const fs::path a = dd.data() / "agents/nova";
  ASSERT_TRUE(crypto::write_encrypted_file(a / "IDENTITY/PERSONALITY.md", "kind"));
  vault.lock();
  // Written as plain text after locking, so one document can be read and the other cannot. A merge
  // that went ahead would have to treat PERSONALITY.md as empty.
  write_file(a / "IDENTITY/EMOTIONS.md", "calm");
  const std::string sealed = read_file(a / "IDENTITY/PERSONALITY.md");

  auto r = migrate_agent_identity_files_v1(a);
  ASSERT_FALSE(r);
  // The reason must reach the caller, since the remedy is to unlock the vault and not to repair
  // the files.
  EXPECT_NE(r.error().find("vault is locked"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(a / "IDENTITY/PERSONALITY.md"), sealed);
  EXPECT_EQ(read_file(a / "IDENTITY/EMOTIONS.md"), "calm");
  EXPECT_FALSE(fs::exists(a / ".meta/.v1_identity_merged"));

  vault.unlock();
  ASSERT_TRUE(migrate_agent_identity_files_v1(a));
  // Read through the decrypting function, because the merged text is not expected to lie on disk
  // as plain text. The legacy file may go once its content has arrived here.
  EXPECT_EQ(crypto::read_encrypted_file(a / "IDENTITY/PERSONALITY.md"), "kind\n\n## Emotions\n\ncalm");
  EXPECT_FALSE(fs::exists(a / "IDENTITY/EMOTIONS.md"));
}

}  // namespace
}  // namespace quillmere::agents
