// Home grants and their proposals, over a real Home workspace.
#include <gtest/gtest.h>

#include "security/home_grants.h"
#include "support/temp_dir.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/home.h"
#include "workspace_v1/marker.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
namespace ws = workspace_v1;

// Runs the grant functions against a real Home workspace and checks their results together with
// the marker file that stores the grants. SetUp creates the workspace for ada and then looks up
// its folder, through which marker_text shows a test exactly what is on disk. The tests cover how
// paths are normalised, which ones are refused without touching the marker, which workspace type
// may save, and the folders proposed for granting.
class Grants : public ws::testing::Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    // The workspace has to exist before its entry is looked up, because the lookup result is
    // dereferenced without a check.
    auto home = ws::ensure_home_workspace_sync("ada", std::nullopt);
    ASSERT_TRUE(home) << home.error();
    folder_ = ws::find_home_entry(located())->last_known_path;
  }
  std::string marker_text() { return quillmere::testing::read_file(ws::marker_file_path(folder_)); }
  fs::path folder_;
};

TEST_F(Grants, SavedCanonicalSortedOnce) {
  fs::create_directories(place("b"));
  fs::create_directories(place("a/B"));
  fs::create_directories(place("a/b"));
  fs::create_directory_symlink(place("b"), place("link-b"));
  // Six inputs shrink to three grants. The first loses its spaces and trailing slash, link-b
  // resolves to the same folder as b, and the blank and empty strings are dropped.
  auto saved = set_home_grants_sync(located(), {"  " + place("b").string() + "/ ", place("link-b").string(),
                                             place("a/b").string(), place("a/B").string(), "   ", ""});
  ASSERT_TRUE(saved) << saved.error();
  const std::string b = fs::canonical(place("b")).string();
  // Sorting goes by character code, so a/B comes before a/b: 'B' is 66 and 'b' is 98. Both stay,
  // as they are different folders.
  EXPECT_EQ(saved->granted_paths,
            (std::vector<std::string>{fs::canonical(place("a/B")).string(), fs::canonical(place("a/b")).string(), b}));
  EXPECT_EQ(home_grants_sync(located())->granted_paths, saved->granted_paths);
  EXPECT_FALSE(fs::exists(ws::marker_file_path(folder_).string() + ".tmp"));

  auto cleared = set_home_grants_sync(located(), {});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->granted_paths.empty());
  // Clearing removes the key from the marker instead of storing an empty array.
  EXPECT_EQ(marker_text().find("granted_paths"), std::string::npos);
}

TEST_F(Grants, RefusalsLeaveTheMarker) {
  fs::create_directories(place("ok"));
  ASSERT_TRUE(set_home_grants_sync(located(), {place("ok").string()}));
  // The marker already holds one grant, so a refusal that cleared or half-saved the list would
  // change this text.
  const std::string before = marker_text();
  struct Case {
    std::vector<std::string> paths;
    // Only the start of the message is compared, because some messages go on after the part given
    // here.
    std::string begins;
  } cases[] = {
      {{place("ok").string(), "/"}, "The Quillmere instance-data folder cannot be granted"},
      {{data().parent_path().string()}, "The Quillmere instance-data folder cannot be granted"},
      {{(data() / "agents").string()}, "The Quillmere instance-data folder cannot be granted"},
      {{place("unplugged").string() + "//"}, "Cannot grant a folder that is not currently accessible: " +
                                                 place("unplugged").string() + ". Plug the drive in, then grant it."},
      {{"~/Documents"}, "Cannot grant a folder that is not currently accessible: ~/Documents."},
  };
  // One bad path refuses the whole list, as the first case shows by pairing a good folder with
  // "/". Folders that contain the data directory are refused like those inside it. The unplugged
  // case shows that trailing slashes are trimmed before the path is quoted, and the last that "~"
  // is not expanded.
  for (const auto& c : cases) {
    auto r = set_home_grants_sync(located(), c.paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().substr(0, c.begins.size()), c.begins);
    EXPECT_EQ(marker_text(), before);
  }
  // A link to the data directory is refused as the data directory.
  fs::create_directory_symlink(data(), place("to-data"));
  EXPECT_FALSE(set_home_grants_sync(located(), {place("to-data").string()}));

  // A marker that does not read is refused and left alone.
  quillmere::testing::write_file(ws::marker_file_path(folder_), "{broken");
  auto r = set_home_grants_sync(located(), {place("ok").string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The Home workspace marker is unreadable — cannot save the grants.");
  EXPECT_EQ(marker_text(), "{broken");
  // Reading fails as well, so a broken marker is not mistaken for one without grants.
  EXPECT_FALSE(home_grants_sync(located()));
}

TEST_F(Grants, OnlyTheHomeTypeSaves) {
  auto marker = ws::read_marker_sync(folder_);
  marker->type = "generic";
  ASSERT_TRUE(ws::write_marker(folder_, *marker));
  // Reading does not depend on the type; saving does, even for an empty list.
  EXPECT_TRUE(home_grants_sync(located()));
  auto r = set_home_grants_sync(located(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The grants can only be set on the Home workspace.");
}

TEST_F(Grants, ProposalsAndAvailability) {
  fs::create_directories(home() / "Documents");
  fs::create_directories(home() / "Desktop");
  quillmere::testing::write_file(home() / "Music", "a file");
  // Music is a plain file here, yet it is among the defaults, while the candidates below report it
  // as not existing. Desktop is a real folder but no default.
  EXPECT_EQ(os_grant_defaults(), (std::vector<std::string>{(home() / "Documents").string(), (home() / "Music").string()}));
  auto cands = list_os_grant_candidates();
  ASSERT_TRUE(cands);
  ASSERT_EQ(cands->size(), 6u);
  // Candidates keep fixed positions whether or not the folder exists, so they can be checked by
  // index.
  EXPECT_EQ((*cands)[2]["name"], "Music");
  EXPECT_EQ((*cands)[2]["exists"], false);
  EXPECT_EQ((*cands)[4]["name"], "Desktop");
  EXPECT_EQ((*cands)[4]["exists"], true);
  EXPECT_FALSE(path_available(""));
  EXPECT_FALSE(path_available((home() / "Music").string()));
  fs::create_directory_symlink(home() / "Documents", home() / "docs-link");
  EXPECT_TRUE(path_available((home() / "docs-link").string()));
  // Trimming works on the text alone, so the path need not exist. A path of nothing but slashes
  // keeps one and stays the root.
  EXPECT_EQ(canonicalize_grant_path("  /nowhere/x///  "), "/nowhere/x");
  EXPECT_EQ(canonicalize_grant_path("///"), "/");
}

}  // namespace
}  // namespace quillmere::security
