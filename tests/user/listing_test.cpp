/*
 * Checks what the user module reads from the data directory: folder listings, the summary of the
 * two instance files, and the cards for child entities. Most tests write real files through the
 * shared fixture and then call the command, so path checks, link resolution and sorting run
 * against the file system. The parent-folder test works on path text alone, with a made-up data
 * directory. Refusals are compared by their full message.
 */
#include <gtest/gtest.h>

#include "user/entity_children.h"
#include "user/instance_listing.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

namespace fs = std::filesystem;
using test::UserTest;

// Keeps the listing's own order, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> names(const DirectoryListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name);
  return out;
}

TEST_F(UserTest, DirectoryListingPutsFoldersFirstAndHidesDotNames) {
  const fs::path d = data_.data() / "docs";
  for (const char* f : {"b.txt", "a.txt", ".hidden", "Zeta", "alpha"}) write(d / f, "xy");
  fs::create_directories(d / "c");
  fs::create_directories(d / "A");
  fs::create_directory_symlink(d / "c", d / "link");
  auto listing = list_instance_directory("docs");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(listing->path, "docs");
  // Folders come first and case is ignored within each group: byte order would put Zeta before
  // a.txt. The name .hidden is left out.
  EXPECT_EQ(names(*listing), (std::vector<std::string>{"A", "c", "a.txt", "alpha", "b.txt", "link", "Zeta"}));
  EXPECT_TRUE(listing->entries[0].is_dir);
  EXPECT_FALSE(listing->entries[5].is_dir);  // a link to a folder is not a folder
  EXPECT_EQ(listing->entries[2].size, 2u);

  auto root = list_instance_directory("");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->path, "");
  EXPECT_EQ(names(*root), (std::vector<std::string>{"docs"}));
}

TEST_F(UserTest, DirectoryListingRefusesPathsLeavingTheDataDirectory) {
  using namespace std::string_literals;
  // The s suffix keeps embedded NULs: "..\0"s has three characters, while a plain literal would
  // end after the dots. "a/.." is refused too, although it would resolve to the data directory
  // itself.
  for (const std::string& bad : {"/"s, "/etc"s, ".."s, "agents/../.."s, "a/.."s, "..\0"s, "a/..\0/b"s}) {
    SCOPED_TRACE(bad);
    auto listing = list_instance_directory(bad);
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error(), "Invalid path: absolute paths and '..' are not allowed.");
  }
  // Two dots inside a longer name are no parent step. A path that is a file, or that does not
  // exist, gives an empty listing instead of an error.
  write(data_.data() / "notes..txt", "x");
  for (const char* empty : {"notes..txt", "missing/folder"}) {
    auto listing = list_instance_directory(empty);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    EXPECT_EQ(listing->path, empty);
    EXPECT_TRUE(listing->entries.empty());
  }
}

// A link planted inside the data directory (here at the listed folder and at a parent of it)
// never lists a folder outside it; links that stay inside are listed as their target.
TEST_F(UserTest, DirectoryListingNeverFollowsALinkOutOfTheDataDirectory) {
  const fs::path outside = data_.root() / "outside";
  write(outside / "secret.txt", "x");
  write(data_.data() / "docs/inner/a.txt", "y");
  fs::create_directory_symlink(outside, data_.data() / "etc-link");
  fs::create_directory_symlink(data_.root(), data_.data() / "docs/up");
  fs::create_directory_symlink(data_.data() / "docs/inner", data_.data() / "inside-link");
  for (const char* bad : {"etc-link", "etc-link/", "docs/up", "docs/up/outside"}) {
    SCOPED_TRACE(bad);
    auto listing = list_instance_directory(bad);
    // The listing is only dereferenced when the assertion fails, which is exactly when it holds a
    // value.
    ASSERT_FALSE(listing.has_value()) << names(*listing).size();
    EXPECT_EQ(listing.error(), "Path escapes QuillmereData directory.");
  }
  auto inside = list_instance_directory("inside-link");
  ASSERT_TRUE(inside.has_value()) << inside.error();
  EXPECT_EQ(names(*inside), std::vector<std::string>{"a.txt"});
}

TEST_F(UserTest, DataSummaryReportsTheTwoFiles) {
  auto before = get_instance_data_summary();
  ASSERT_TRUE(before.has_value());
  // The summary gives the resolved path, so the expected value has to be made canonical too.
  EXPECT_EQ(before->quillmere_data_dir, fs::canonical(data_.data()).string());
  EXPECT_FALSE(before->has_profile_md);
  EXPECT_FALSE(before->has_user_config);
  // The flag goes by the file being there; an empty object with no fields is enough.
  write(config_path(), "{}");
  auto after = get_instance_data_summary();
  EXPECT_TRUE(after->has_user_config);
  EXPECT_FALSE(after->has_profile_md);
}

TEST(EntityChildren, ResolvesTheParentFolder) {
  const auto data = layout::DataDir::adopt("/d");
  const auto dir = [&](const ListEntityChildrenRequest& r) {
    auto p = resolve_entity_children_dir(data, r);
    return p ? p->string() : "error: " + p.error();
  };
  // Braces {} leave a parent absent, while "" or blanks make it present but empty, which is an
  // error. A home user wins over a world, as in the second row, and a team alone is no parent. An
  // empty child type gives the parent's own folder.
  struct Case {
    ListEntityChildrenRequest request;
    std::string expected;
  };
  // child type, world, organization, sub-organization, team, home user -> folder or error
  const Case cases[] = {
      {{"organizations", "  w1 ", {}, {}, {}, {}}, "/d/workspaces/worlds/w1/organizations"},
      {{"organizations", "  w1 ", {}, {}, {}, "ada"}, "/d/workspaces/home/ada/organizations"},
      {{"x", {}, {}, {}, "t", {}}, "error: No valid parent entity specified."},
      {{"x", {}, "o", "", "t", {}}, "error: parent_sub_organization_id is empty."},
      {{"projects", {}, "o", "s", "t", {}}, "/d/workspaces/organizations/o/sub_organizations/s/teams/t/projects"},
      {{"x", "   ", {}, {}, {}, {}}, "error: parent_world_id is empty."},
      {{"", "w", {}, {}, {}, {}}, "/d/workspaces/worlds/w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(dir(c.request), c.expected);
  }
  using namespace std::string_literals;
  for (const std::string& bad : {".."s, "a/b"s, "..\0"s, "x\0y"s}) {
    EXPECT_EQ(dir({"x", bad, {}, {}, {}, {}}), "error: Invalid path.");
    EXPECT_EQ(dir({bad, "w", {}, {}, {}, {}}), "error: Invalid path.");
  }
}

TEST_F(UserTest, EntityChildrenCardsComeFromMetadataAndProfile) {
  const fs::path teams = data_.data() / "workspaces/worlds/w/teams";
  // With no files inside, the label is built from the folder name: my-first_team becomes "My First
  // Team".
  fs::create_directories(teams / "my-first_team");
  // A blank label falls through to the name, which is trimmed to "Bee".
  write(teams / "b/metadata.json", R"({"label":"  ","name":" Bee ","status":"draft","draft_step":3})");
  // Only lower-case "draft" counts, and -1 is no usable step. The folders A and a differ only in
  // case, so this test needs a case-sensitive file system.
  write(teams / "A/metadata.json", R"({"status":"Draft","draft_step":-1})");
  write(teams / "a/ENTITY_PROFILE.md", "# Team a\nDescription: Builds the  things  \n");
  write(teams / "note.txt", "not a child");
  auto cards = list_entity_children({"teams", "w", {}, {}, {}, {}});
  ASSERT_TRUE(cards.has_value()) << cards.error();
  ASSERT_EQ(cards->size(), 4u);
  EXPECT_EQ((*cards)[0].id, "A");
  EXPECT_FALSE((*cards)[0].is_draft);
  EXPECT_FALSE((*cards)[0].draft_step.has_value());
  EXPECT_EQ((*cards)[1].id, "a");
  EXPECT_EQ((*cards)[1].summary, "Builds the  things");
  EXPECT_EQ((*cards)[2].label, "Bee");
  EXPECT_TRUE((*cards)[2].is_draft);
  EXPECT_EQ((*cards)[2].draft_step, 3u);
  EXPECT_EQ((*cards)[3].label, "My First Team");
  EXPECT_EQ((*cards)[3].summary, "No summary yet.");

  EXPECT_TRUE(list_entity_children({"nothing", "w", {}, {}, {}, {}}).value().empty());
}

}  // namespace
}  // namespace quillmere::user
