/*
 * Checks the listing of files below a root folder by extension: what the filter accepts, which
 * folders are passed over, the order of the result and the limits on count and depth. Each test
 * builds its own temporary tree and runs the catalog on it directly, with no workspace registered.
 */
#include "workspace_v1/file_catalog.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace quillmere::workspace_v1 {
namespace {
namespace fs = std::filesystem;

using testing::TempDir;
using testing::write_file;

std::vector<std::string> rels(const std::vector<CatalogEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.relative_path);
  return out;
}

TEST(FileCatalog, FiltersByNormalisedExtensionAndSkipsHiddenAndBuildFolders) {
  TempDir t;
  const auto r = t.path();
  write_file(r / "a.md", "x");
  write_file(r / "B.MD", "x");
  write_file(r / "c.txt", "x");
  write_file(r / "d.rs", "x");
  write_file(r / ".notes.md", "x");
  write_file(r / ".env", "x");
  write_file(r / "README", "x");
  write_file(r / "pack.tar.gz", "x");
  write_file(r / ".hidden" / "h.md", "x");
  write_file(r / "node_modules" / "n.md", "x");
  write_file(r / "sub" / "build" / "b.md", "x");
  write_file(r / "Build" / "kept.md", "x");
  fs::create_directory_symlink(r / "sub", r / "link");

  // " .MD " is trimmed, loses its dot and becomes "md". "tar.gz" finds nothing, as pack.tar.gz
  // does not count as having that extension.
  auto out = catalog_blocking(r.string(), {" .MD ", "txt", "", "tar.gz"});
  ASSERT_TRUE(out) << out.error();
  // Sorted without regard to case. Folder names are matched with case, so "Build" is read while
  // "build" is skipped; the link is not followed.
  EXPECT_EQ(rels(*out), (std::vector<std::string>{".notes.md", "a.md", "B.MD", "Build/kept.md", "c.txt"}));
  const auto& first = (*out)[1];
  EXPECT_EQ(first.name, "a.md");
  EXPECT_EQ(first.ext, "md");
  EXPECT_EQ(first.path, (r / "a.md").string());
  EXPECT_GT(first.modified_ms, 0u);
}

TEST(FileCatalog, EmptyFilterAndMissingRoot) {
  TempDir t;
  write_file(t.path() / "a.md", "x");
  // Entries that normalise to nothing leave an empty filter, which matches no file instead of
  // every file.
  auto empty = catalog_blocking(t.path().string(), {" ", "..", ""});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A root that exists but is a file gets the same error as a missing one.
  auto missing = catalog_blocking((t.path() / "a.md").string(), {"md"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "workspace root not found: " + (t.path() / "a.md").string());
}

TEST(FileCatalog, CapsAtFiveHundredAndDepthTwelve) {
  TempDir t;
  for (int i = 0; i < 600; ++i) write_file(t.path() / fmt::format("f{:03}.md", i), "");
  fs::path deep = t.path() / "deep";
  for (int i = 1; i <= 13; ++i) {
    deep /= fmt::format("d{}", i);
    write_file(deep / "x.txt", "");
  }
  auto md = catalog_blocking(t.path().string(), {"md"});
  ASSERT_TRUE(md);
  EXPECT_EQ(md->size(), 500u);
  EXPECT_TRUE(std::is_sorted(md->begin(), md->end(),
                             [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; }));
  auto txt = catalog_blocking(t.path().string(), {"txt"});
  ASSERT_TRUE(txt);
  // deep is level 1, d1 level 2 ... d11 level 12 is still read; d12 and d13 are not.
  EXPECT_EQ(txt->size(), 11u);
}

}  // namespace
}  // namespace quillmere::workspace_v1
