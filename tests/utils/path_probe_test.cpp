#include "utils/path_probe.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::utils {
namespace {

namespace fs = std::filesystem;

// Each kind of entry the stores meet, and what the three checks say of it: a link is followed by
// the first check only, so a dangling link or a link to a folder tells them apart.
TEST(PathProbe, EachKindOfEntry) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directory(root / "folder");
  testing::write_file(root / "file", "x");
  fs::create_directory_symlink(root / "folder", root / "to-folder");
  fs::create_symlink(root / "nowhere", root / "dangling");
  struct Case {
    const char* name;
    bool following, not_following, real_folder;
  };
  const Case cases[] = {
      {"folder", true, true, true},       {"file", true, true, false},      {"to-folder", true, true, false},
      {"dangling", false, true, false},   {"missing", false, false, false}, {"file/below", false, false, false},
  };
  for (const auto& c : cases) {
    const fs::path p = root / c.name;
    EXPECT_EQ(exists_following_links(p), c.following) << c.name;
    EXPECT_EQ(exists_not_following_links(p), c.not_following) << c.name;
    EXPECT_EQ(is_folder_not_link(p), c.real_folder) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::utils
