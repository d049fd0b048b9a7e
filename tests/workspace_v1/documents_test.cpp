/*
 * Checks the documents kept in a workspace's .quillmere folder: identity files, the entity
 * profile, the picture and the display preferences. Each test starts with one registered
 * workspace, calls the functions and compares both their answers and the files left on disk.
 * Identity files are reached by folder path, so those tests are mainly about which folders and
 * names are let through; the others go by workspace id. Within a test each step builds on the
 * files of the one before.
 */
#include "workspace_v1/documents.h"

#include <gtest/gtest.h>

#include "fsio/fault.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/marker.h"

namespace quillmere::workspace_v1 {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::Instance;

// "data:<type>;base64,<payload>" of a few bytes.
std::string data_url(const std::string& type, const std::string& b64) { return "data:" + type + ";base64," + b64; }

class Documents : public Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    ws = create(place("W"));
    folder = place("W").string();
  }
  // The marker as it was at creation. A later rename does not reach this copy, so names are read
  // again from disk; the id stays usable.
  WorkspaceMarker ws;
  std::string folder;
};

TEST_F(Documents, IdentityFilesAreConfinedToARegisteredWorkspace) {
  ASSERT_TRUE(write_workspace_identity_file(folder, "notes.md", "hello"));
  EXPECT_EQ(read_workspace_identity_file(folder, "notes.md"), "hello");
  EXPECT_EQ(write_workspace_identity_file(folder, "notes.txt", "x").error(), "Only .md files are editable. Rejected: notes.txt");
  // The extension is compared with its case, so .MD does not count as .md.
  EXPECT_EQ(write_workspace_identity_file(folder, "A.MD", "x").error(), "Only .md files are editable. Rejected: A.MD");
  // Any ".." is refused, even in "a..b.md", which has no separator and could not leave the folder.
  // Reading and writing apply the same rule.
  for (const char* bad : {"../x.md", "a/b.md", "a..b.md"}) {
    EXPECT_EQ(write_workspace_identity_file(folder, bad, "x").error(), "Invalid file name.") << bad;
    EXPECT_EQ(read_workspace_identity_file(folder, bad).error(), "Invalid file name.") << bad;
  }
  EXPECT_EQ(read_workspace_identity_file(folder, "a.md").error(), "File not found: a.md");
  // An unregistered folder is refused, even one with a marker directory.
  fs::create_directories(place("Other/.quillmere/IDENTITY"));
  write_file(place("Other/.quillmere/IDENTITY/x.md"), "secret");
  EXPECT_FALSE(read_workspace_identity_file(place("Other").string(), "x.md"));
  EXPECT_FALSE(write_workspace_identity_file(place("Other").string(), "y.md", "x"));
  EXPECT_FALSE(fs::exists(place("Other/.quillmere/IDENTITY/y.md")));
  // A link inside IDENTITY that leads out is not followed.
  write_file(place("outside.md"), "outside");
  // The link has a valid name in the right folder, so only a look at where it leads can refuse it.
  // The error is the same as for a file that does not exist.
  fs::create_symlink(place("outside.md"), place("W/.quillmere/IDENTITY/link.md"));
  EXPECT_EQ(read_workspace_identity_file(folder, "link.md").error(), "File not found: link.md");
  // A marker directory that is a link to another folder is not written through.
  auto linked = create(place("L"));
  // L was registered by create(), so the refusal below is due to the link and not to an unknown
  // folder.
  fs::remove_all(place("L/.quillmere"));
  fs::create_directories(place("elsewhere"));
  fs::create_directory_symlink(place("elsewhere"), place("L/.quillmere"));
  EXPECT_FALSE(write_workspace_identity_file(place("L").string(), "x.md", "x"));
  EXPECT_FALSE(fs::exists(place("elsewhere/IDENTITY")));
  (void)linked;
  // Reading is not limited to .md. This name is let through, and the read then fails because the
  // bytes FF FE are not valid UTF-8.
  write_file(place("W/.quillmere/IDENTITY/bad.txt"), std::string("\xff\xfe", 2));
  EXPECT_TRUE(read_workspace_identity_file(folder, "bad.txt").error().starts_with("read bad.txt: "));
}

TEST_F(Documents, IdentityFilesWhileTheVaultIsLocked) {
  create_account();
  unlock();
  ASSERT_TRUE(touch_recent(located(), ws, folder));  // the registry is now sealed
  lock();
  // Without a readable registry no folder can be shown to be registered, so all three calls refuse
  // with the same message instead of guessing.
  for (auto error : {list_workspace_identity_files(folder).error(), read_workspace_identity_file(folder, "a.md").error(),
                     write_workspace_identity_file(folder, "a.md", "x").error()})
    EXPECT_EQ(error, "Vault locked — workspace registry not readable yet.");
  unlock();
  EXPECT_TRUE(list_workspace_identity_files(folder));
}

TEST_F(Documents, ListingShowsRegularFilesSortedByBytes) {
  // A subfolder, which must not show up in the listing.
  fs::create_directories(place("W/.quillmere/IDENTITY/sub"));
  for (const char* n : {"b.md", "A.txt", "a.md"}) write_file(place("W/.quillmere/IDENTITY") / n, "");
  auto list = list_workspace_identity_files(folder);
  ASSERT_TRUE(list) << list.error();
  // Byte order puts capitals before small letters: A.txt, then the ENTITY_PROFILE files that came
  // with the workspace, then a.md and b.md.
  EXPECT_EQ(list->dump(),
            R"([{"is_md":false,"name":"A.txt"},{"is_md":false,"name":"ENTITY_PROFILE.json"},)"
            R"({"is_md":true,"name":"ENTITY_PROFILE.md"},{"is_md":true,"name":"a.md"},{"is_md":true,"name":"b.md"}])");
}

TEST_F(Documents, EntityProfileReadAndSave) {
  auto view = v1_read_workspace_entity_profile(ws.workspace_id);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["md_text"], "");
  EXPECT_TRUE((*view)["profile_picture"].is_null());
  EXPECT_EQ((*view)["name"], "W");
  // The name is trimmed, and saving it also updates the list of recent workspaces.
  ASSERT_TRUE(v1_save_workspace_entity_profile(ws.workspace_id, "# About", std::string("  Atelier ")));
  view = v1_read_workspace_entity_profile(ws.workspace_id);
  EXPECT_EQ((*view)["md_text"], "# About");
  EXPECT_EQ((*view)["name"], "Atelier");
  EXPECT_EQ(read_recent(located())[0].name, "Atelier");
  // The two arguments treat empty input differently: empty text is a valid new text, but a blank
  // name means the old one, "Atelier", is kept.
  ASSERT_TRUE(v1_save_workspace_entity_profile(ws.workspace_id, "", std::string("   ")));
  EXPECT_EQ(read_marker_sync(place("W"))->name, "Atelier");
  EXPECT_EQ(v1_read_workspace_entity_profile("nope").error(), "Unknown workspace_id: nope");
}

TEST_F(Documents, PictureReplacesTheOthersOnlyAfterTheNewOneIsWritten) {
  ASSERT_TRUE(v1_save_workspace_profile_picture(ws.workspace_id, data_url("image/png", "iVBORw0KGgo=")));
  EXPECT_TRUE(fs::exists(place("W/.quillmere/profile_picture.png")));
  {
    // Makes the write of the new picture fail just before its rename. The block ends the fault, so
    // the same save can succeed further down.
    fsio::ScopedFault fault({fsio::FaultPoint::kBeforeRename, 0, "profile_picture.jpg"});
    EXPECT_TRUE(v1_save_workspace_profile_picture(ws.workspace_id, data_url("image/jpeg", "/9j/4A==")).error().starts_with(
        "Failed to write workspace profile picture: "));
  }
  // The failed save must leave the old picture and no trace of the new one. Deleting the old file
  // first would lose both.
  EXPECT_TRUE(fs::exists(place("W/.quillmere/profile_picture.png")));
  EXPECT_FALSE(fs::exists(place("W/.quillmere/profile_picture.jpg")));
  ASSERT_TRUE(v1_save_workspace_profile_picture(ws.workspace_id, data_url("image/jpeg", "/9j/4A==")));
  EXPECT_FALSE(fs::exists(place("W/.quillmere/profile_picture.png")));
  EXPECT_EQ(*v1_get_workspace_profile_picture_data_url(ws.workspace_id), std::optional<std::string>(data_url("image/jpeg", "/9j/4A==")));
  // A GIF is stored under the .png name too, so it replaces the JPEG file.
  ASSERT_TRUE(v1_save_workspace_profile_picture(ws.workspace_id, data_url("image/gif", "R0lGODlh")));
  EXPECT_TRUE(fs::exists(place("W/.quillmere/profile_picture.png")));
  EXPECT_FALSE(fs::exists(place("W/.quillmere/profile_picture.jpg")));
  EXPECT_FALSE(v1_save_workspace_profile_picture(ws.workspace_id, "nope"));
  EXPECT_TRUE(fs::exists(place("W/.quillmere/profile_picture.png")));
  // Anything but a picture is refused before the stored picture changes.
  EXPECT_EQ(v1_save_workspace_profile_picture(ws.workspace_id, data_url("text/html", "PHNjcmlwdD4=")).error(),
            "Not a picture: only PNG, JPEG, GIF and WebP images are accepted.");
  // The same payload under a picture type is still refused, so the declared type alone does not
  // decide.
  EXPECT_EQ(v1_save_workspace_profile_picture(ws.workspace_id, data_url("image/jpeg", "PHNjcmlwdD4=")).error(),
            "Not a picture: only PNG, JPEG, GIF and WebP images are accepted.");
  EXPECT_TRUE(fs::exists(place("W/.quillmere/profile_picture.png")));
  EXPECT_FALSE(fs::exists(place("W/.quillmere/profile_picture.jpg")));
  // Two pictures side by side, a state that saving does not leave behind. The .png is preferred,
  // and the type in the answer follows the file name: the GIF stored above comes back as
  // image/png.
  write_file(place("W/.quillmere/profile_picture.webp"), "w");
  EXPECT_EQ(*v1_get_workspace_profile_picture_data_url(ws.workspace_id), data_url("image/png", "R0lGODlh"));
}

TEST_F(Documents, DisplayPreferences) {
  auto prefs = v1_read_workspace_display_preferences(ws.workspace_id);
  ASSERT_TRUE(prefs);
  EXPECT_FALSE(prefs->show_user_surname);
  EXPECT_FALSE(prefs->show_agent_surname);
  // A file with one key missing differs from no file at all: the absent agent setting now reads as
  // true, while without a file both were false.
  write_file(place("W/.quillmere/display_preferences.json"), R"({"show_user_surname": true})");
  prefs = v1_read_workspace_display_preferences(ws.workspace_id);
  EXPECT_TRUE(prefs->show_user_surname);
  EXPECT_TRUE(prefs->show_agent_surname);
  ASSERT_TRUE(v1_save_workspace_display_preferences(ws.workspace_id, true, false));
  // Pins the exact bytes: two-space indent, user before agent, no newline at the end.
  EXPECT_EQ(read_file(place("W/.quillmere/display_preferences.json")),
            "{\n  \"show_user_surname\": true,\n  \"show_agent_surname\": false\n}");
  // The preferences file is still there and the id still known, yet without the marker the read is
  // refused.
  fs::remove(marker_file_path(place("W")));
  EXPECT_EQ(v1_read_workspace_display_preferences(ws.workspace_id).error(),
            "Workspace marker unreadable or missing: " + ws.workspace_id);
}

}  // namespace
}  // namespace quillmere::workspace_v1
