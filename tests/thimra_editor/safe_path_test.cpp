/*
 * Checks how a path text from a command becomes a file path, which folders may not be changed, and
 * how workspace texts are classified. The fixture makes a data directory with one note and a
 * folder outside it; the tests resolve texts against these and compare the path or the exact
 * error. Relative texts must stay inside the data directory even through links, while absolute
 * ones may lead elsewhere. The workspace predicates are tested on plain texts and need no fixture.
 */
#include "thimra_editor/safe_path.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::thimra_editor {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

class SafePathTest : public ::testing::Test {
 protected:
  SafePathTest() {
    fs::create_directories(env_.data() / "notes");
    write_file(env_.data() / "notes/a.md", "a");
    outside_ = env_.root() / "outside";
    fs::create_directories(outside_);
    write_file(outside_ / "secret.txt", "s");
  }
  // Gives the error of a text that must be refused. If it resolves after all, the failure is
  // recorded and an empty text returned, since error() may not be read while a value is held.
  std::string error_of(const std::string& text) {
    auto r = resolve_safe_path(text);
    EXPECT_FALSE(r.has_value()) << text << " resolved to " << (r ? r->string() : "");
    return r ? std::string() : r.error();
  }
  TempDataDir env_;
  fs::path outside_;
};

// Two dots in a row are refused even inside a name such as "a..b.md". "/nowhere/at/all/.." does
// not exist, yet gets this message and not the one about a missing directory, which shows the
// order of the checks.
TEST_F(SafePathTest, RefusesDoubleDotsAnywhereBeforeAnythingElse) {
  for (const char* text : {"../x", "notes/a..b.md", "/tmp/..", "/nowhere/at/all/.."})
    EXPECT_EQ(error_of(text), "Invalid path: '..' is not allowed.") << text;
}

TEST_F(SafePathTest, RelativeTextsStayInsideTheDataDirectory) {
  // Existing entries come back canonical, so they are compared with the canonical base; the
  // temporary directory may itself be reached through a link. New entries are compared with
  // env_.data() as it is.
  const fs::path base = fs::canonical(env_.data());
  EXPECT_EQ(*resolve_safe_path(""), base);
  EXPECT_EQ(*resolve_safe_path("notes/a.md"), base / "notes/a.md");
  // A new entry in an existing folder comes back joined, not canonicalised.
  EXPECT_EQ(*resolve_safe_path("notes/new.md"), env_.data() / "notes/new.md");
  // Missing folders on the way are allowed (the writes create them).
  EXPECT_EQ(*resolve_safe_path("x/y/z.md"), env_.data() / "x/y/z.md");
  // A leading backslash is a name like any other here, not a place outside.
  EXPECT_EQ(*resolve_safe_path("\\etc"), env_.data() / "\\etc");
}

TEST_F(SafePathTest, LinksLeadingOutAreRefusedAtEveryComponent) {
  fs::create_symlink(outside_, env_.data() / "out");                        // a folder link
  fs::create_symlink(outside_ / "secret.txt", env_.data() / "notes/s.txt");  // a file link
  // The target does not exist, so the escape cannot be found by asking whether the path exists;
  // the link itself has to be noticed. Otherwise a write would create later.txt outside.
  fs::create_symlink(outside_ / "later.txt", env_.data() / "notes/dangling");  // leads nowhere yet
  for (const char* text : {"out", "out/secret.txt", "out/new.txt", "out/deep/er/new.txt", "notes/s.txt",
                           "notes/dangling"})
    EXPECT_EQ(error_of(text), "Path escapes data directory.") << text;
  // A link that stays inside resolves to its target.
  fs::create_symlink(env_.data() / "notes", env_.data() / "inner");
  // The result names the real file under "notes", with no trace of "inner".
  EXPECT_EQ(*resolve_safe_path("inner/a.md"), fs::canonical(env_.data()) / "notes/a.md");
  // A sibling folder whose name only begins with the data directory's is outside.
  fs::create_directories(env_.root() / "QuillmereData2");
  fs::create_symlink(env_.root() / "QuillmereData2", env_.data() / "twin");
  EXPECT_EQ(error_of("twin/f"), "Path escapes data directory.");
}

// An absolute text may lead outside the data directory, and its last component may be new. Its
// parent must exist, though: "new/file.txt" fails because "new" was never made, where a relative
// text would pass.
TEST_F(SafePathTest, AbsoluteTextsAreUsedUnchanged) {
  const std::string existing = (outside_ / "secret.txt").string();
  EXPECT_EQ(resolve_safe_path(existing)->string(), existing);
  const std::string fresh = (outside_ / "fresh.txt").string();
  EXPECT_EQ(resolve_safe_path(fresh)->string(), fresh);
  const std::string orphan = (outside_ / "new/file.txt").string();
  // The message names the whole path that was asked for, not just the missing folder.
  EXPECT_EQ(error_of(orphan), "No such directory: " + orphan);
}

TEST_F(SafePathTest, WithoutADataDirectoryRelativeTextsFail) {
  // Both the variable and HOME point to places that do not exist, so that no data directory can be
  // found by way of either.
  quillmere::testing::ScopedEnv none("QUILLMERE_DATA_DIR", (env_.root() / "missing").string());
  quillmere::testing::ScopedEnv home("HOME", (env_.root() / "nohome").string());
  EXPECT_EQ(error_of("notes"), "QuillmereData directory not found.");
}

TEST_F(SafePathTest, ProtectedFoldersAreRefused) {
  const std::string home = env_.home().string();
  // Covers the root, the home, the data directory and folders above it. The spelling with "/."
  // must not slip past the comparison.
  for (const fs::path& p : {fs::path("/"), env_.data(), env_.data() / ".", env_.root(), env_.home(),
                            env_.data().parent_path().parent_path()}) {
    auto r = refuse_protected_path(p);
    // Fatal, because the next line reads error(), which is only valid when there is no value.
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_TRUE(r.error().starts_with("Refusing to change a protected folder: ")) << r.error();
  }
  // A link to the data directory is the data directory.
  fs::create_symlink(env_.data(), env_.root() / "alias");
  EXPECT_FALSE(refuse_protected_path(env_.root() / "alias").has_value());
  // Protection covers the folders themselves, not what lies in them: entries below the data
  // directory and the home pass.
  for (const fs::path& p : {env_.data() / "notes", env_.data() / "notes/a.md", env_.home() / "Documents", outside_})
    EXPECT_TRUE(refuse_protected_path(p).has_value()) << p;
}

// The texts are matched literally, so a capital letter or a leading slash is enough to miss.
TEST(WorkspacePredicates, ClassifyByLeadingSegments) {
  struct Case {
    const char* text;
    bool workspace_root;
    bool org_level;
  };
  // "workspaces/home" alone is no workspace root; it takes the slash after it. Below
  // "organizations/" one name is still the organisation's level, while a further segment, as in
  // "acme/team", is a workspace root only.
  const Case cases[] = {
      {"workspaces/home/notes", true, false},
      {"workspaces/home/notes/deep/er", true, false},
      {"workspaces/home/", true, false},
      {"workspaces/home", false, false},
      {"workspaces/Home/notes", false, false},
      {"workspaces/worlds", false, false},
      {"workspaces/worlds/w1", true, false},
      {"workspaces/organizations/acme", true, true},
      {"workspaces/organizations/", true, true},
      {"workspaces/organizations/acme/team", true, false},
      {"/workspaces/home/notes", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_workspace_root(c.text), c.workspace_root) << c.text;
    EXPECT_EQ(is_org_level_path(c.text), c.org_level) << c.text;
  }
}

}  // namespace
}  // namespace quillmere::thimra_editor
