// The workspace folders a backup remembers, made whole again after a restore without touching
// anything else inside them.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "backup/workspace_heal.h"
#include "codec/codec.h"
#include "support/temp_dir.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"

namespace quillmere::backup {
namespace {

namespace fs = std::filesystem;
using test::put;

// The file's bytes, empty when there is none.
std::string read_file(const fs::path& path) {
  return fs::exists(path) ? quillmere::testing::read_file(path) : std::string();
}

// Leaves the archived marker unset, so a heal has to rebuild one from the entry's id, name and
// type. A test that wants a stored marker sets it afterwards.
ArchivedWorkspaceMarker record_for(const fs::path& folder, std::optional<std::string> type = "project") {
  ArchivedWorkspaceMarker record;
  record.entry = {"ws-1", folder.string(), "Research", type, "1700000000", std::nullopt};
  record.members.members = {{"ava", workspace_v1::MemberAccess::Read}};
  return record;
}

// A marker that differs between calls in its id alone, which is what the heal compares to tell
// whose folder it found.
workspace_v1::WorkspaceMarker marker_for(const std::string& id) {
  workspace_v1::WorkspaceMarker marker;
  marker.workspace_id = id;
  marker.type = "generic";
  marker.created_at = "1";
  return marker;
}

// Workspaces are placed in outside_, apart from the data directory dd_, because the heal skips
// paths inside the latter.
class HealTest : public ::testing::Test {
 protected:
  BackupManifest manifest_with(std::vector<ArchivedWorkspaceMarker> records) {
    BackupManifest manifest;
    manifest.workspace_markers = std::move(records);
    return manifest;
  }
  quillmere::testing::TempDataDir dd_;
  quillmere::testing::TempDir outside_;
};

TEST_F(HealTest, MissingFolderIsRecreatedWithAReconstructedMarker) {
  // The parent "gone" does not exist either, so the heal has to create the whole chain of folders.
  const fs::path folder = outside_.path() / "gone" / "Research";
  heal_workspace_folders(dd_.located(), manifest_with({record_for(folder, std::nullopt)}));
  const auto marker = workspace_v1::read_marker_sync(folder);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->version, 1u);
  EXPECT_EQ(marker->workspace_id, "ws-1");
  // The entry was recorded without a type, so the rebuilt marker falls back to "generic".
  EXPECT_EQ(marker->type, "generic");
  EXPECT_EQ(marker->name, "Research");
  EXPECT_EQ(workspace_v1::read_members(folder)->members, record_for(folder).members.members);
  EXPECT_EQ(read_file(folder / ".quillmere/IDENTITY/ENTITY_PROFILE.md"), "");
  EXPECT_EQ(read_file(folder / ".quillmere/IDENTITY/ENTITY_PROFILE.json"), "{}");
}

TEST_F(HealTest, ExistingFolders) {
  const fs::path folder = outside_.path() / "ws";
  auto archived = record_for(folder);
  // With an archived marker present, a rewritten folder gets "ws-1" back from the record.
  archived.marker = marker_for("ws-1");
  struct Case {
    std::string what;
    std::optional<std::string> current_marker;  // the id of the marker found there, if any
    bool has_members;
    bool marker_rewritten;
    bool members_written;
  };
  // The marker's id decides. If it matches, the marker stays and a members file is written just
  // where none exists. If it is foreign or missing, both are written, so the "ws-9" folder loses
  // its existing members file as well.
  const Case cases[] = {
      {"a sound folder is left alone", "ws-1", true, false, false},
      {"a missing members file is written", "ws-1", false, false, true},
      {"another workspace's marker is replaced", "ws-9", true, true, true},
      {"no marker at all", std::nullopt, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    put(folder, "notes.txt", "the user's own file");
    // The comma expression creates the ".quillmere" folder first, and then hands the result of
    // write_marker() to the assertion.
    if (c.current_marker) ASSERT_TRUE((fs::create_directories(folder / ".quillmere"), workspace_v1::write_marker(folder, marker_for(*c.current_marker))));
    // This list is empty while the archived one names "ava". A members file that is there is kept
    // as it is, even though it differs from the backup.
    if (c.has_members) put(folder, ".quillmere/members.json", R"({"version": 1, "members": []})");
    // A file that does not exist reads as an empty string, so one that is newly created counts as
    // changed below.
    const std::string marker_before = read_file(folder / ".quillmere/workspace.json");
    const std::string members_before = read_file(folder / ".quillmere/members.json");
    ASSERT_TRUE(heal_one_workspace(folder, archived));
    EXPECT_EQ(workspace_v1::read_marker_sync(folder)->workspace_id, "ws-1");
    EXPECT_EQ(read_file(folder / ".quillmere/workspace.json") != marker_before, c.marker_rewritten);
    EXPECT_EQ(read_file(folder / ".quillmere/members.json") != members_before, c.members_written);
    EXPECT_EQ(read_file(folder / "notes.txt"), "the user's own file");
  }
}

TEST_F(HealTest, UnsafeOrForeignPathsAreNeverTouched) {
  put(outside_.path(), "plain_file", "data");
  // Called directly to see the error. The file in the way keeps its bytes and is not replaced by a
  // folder.
  EXPECT_EQ(heal_one_workspace(outside_.path() / "plain_file", record_for(outside_.path() / "plain_file")).error(),
            (outside_.path() / "plain_file").string() + " exists and is not a folder — the heal never touches it");
  EXPECT_EQ(read_file(outside_.path() / "plain_file"), "data");

  // Three paths the heal must skip: a relative one, one with a ".." component, and one inside the
  // data directory.
  const std::vector<std::string> skipped = {"relative/ws", (outside_.path() / "a" / ".." / "ws").string(),
                                            (dd_.data() / "agents" / "ws").string()};
  std::vector<ArchivedWorkspaceMarker> records;
  for (const auto& path : skipped) records.push_back(record_for(path));
  heal_workspace_folders(dd_.located(), manifest_with(records));
  // "a/../ws" would resolve to this folder, and the relative path below would resolve against the
  // current directory, so these are the places where a wrong heal would show.
  EXPECT_FALSE(fs::exists(outside_.path() / "ws"));
  EXPECT_FALSE(fs::exists(dd_.data() / "agents"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST_F(HealTest, OneFailingFolderDoesNotStopTheOthers) {
  put(outside_.path(), "file_in_the_way", "x");
  const fs::path good = outside_.path() / "good";
  // The failing record comes first, so the marker in "good" shows that the loop went on after an
  // error.
  heal_workspace_folders(dd_.located(), manifest_with({record_for(outside_.path() / "file_in_the_way"), record_for(good)}));
  EXPECT_TRUE(workspace_v1::read_marker_sync(good));
}

}  // namespace
}  // namespace quillmere::backup
