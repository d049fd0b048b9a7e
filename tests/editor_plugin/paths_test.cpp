// Resolving an agent's path inside a workspace root, against planted links, "..", look-alike
// prefixes, missing folders and both root forms.
#include <gtest/gtest.h>

#include <functional>

#include "codec/nlohmann_bridge.h"
#include "editor_plugin/paths.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::write_file;

// Each test gets its own temporary tree: the workspace ws, a sibling wsx, a folder outside, and
// three links planted in the workspace. Tests build their expected paths from base_ and ws_ and
// compare them with what the resolver returns.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical because the temporary directory may itself be reached through a link. Resolved
    // paths come back with links followed, so expected paths built on an uncanonical base could
    // differ in spelling alone.
    base_ = fs::canonical(dir_.root());
    ws_ = base_ / "ws";
    fs::create_directories(ws_ / "src");
    // Shares its first letters with ws, so a check that only compared the start of the strings
    // would take wsx/a for a path inside the root.
    fs::create_directories(base_ / "wsx");
    fs::create_directories(base_ / "outside");
    write_file(ws_ / "src" / "main.rs", "fn main() {}\n");
    write_file(base_ / "outside" / "secret.txt", "secret");
    // out and secret_link lead out of the workspace, one as a folder and one as a file; src_link
    // stays inside, so following links is not in itself an error.
    fs::create_directory_symlink(base_ / "outside", ws_ / "out");
    fs::create_directory_symlink(ws_ / "src", ws_ / "src_link");
    fs::create_symlink(base_ / "outside" / "secret.txt", ws_ / "secret_link");
  }
  std::string root() const { return ws_.string(); }

  // base_ is canonical but dir_.data() is used as given, which is why tests of relative roots
  // canonicalise it before comparing.
  quillmere::testing::TempDataDir dir_;
  fs::path base_, ws_;
};

// The less obvious rows: "notes..old.md" is refused because ".." counts even within a name.
// "a/b/c.txt" resolves with none of its folders present, yet "out/new/deeper.txt" is refused,
// since the existing link before the missing part is still followed. With a missing root, "a/../b"
// reports the root and not the "..", so the root's error comes first.
TEST_F(Paths, AbsoluteRootResolvesInsideAndRefusesEverythingElse) {
  const std::string r = root();
  struct Case {
    std::string root, path;
    std::string expected;  // an absolute path, or the error text
  } cases[] = {
      {r, ".", ws_.string()},
      {r + "/", r, ws_.string()},
      {r + "/", r + "/", ws_.string()},
      {r, "src/main.rs", (ws_ / "src" / "main.rs").string()},
      {r, r + "/src/main.rs", (ws_ / "src" / "main.rs").string()},
      {r, "src_link/main.rs", (ws_ / "src" / "main.rs").string()},
      {r, "src/", (ws_ / "src").string()},
      {r, "./src//./main.rs", (ws_ / "src" / "main.rs").string()},
      {r, "src/./new/", (ws_ / "src" / "./new/").string()},
      {r, "a/b/c.txt", (ws_ / "a" / "b" / "c.txt").string()},
      {r, (base_ / "wsx" / "a").string(),
       "Absolute path '" + (base_ / "wsx" / "a").string() + "' is outside the workspace root '" + r + "'."},
      {r, "notes..old.md", "Invalid path: absolute paths and '..' are not allowed."},
      {r, "src/../../outside", "Invalid path: absolute paths and '..' are not allowed."},
      {r, "\\etc", "Invalid path: absolute paths and '..' are not allowed."},
      {r, r + "//etc/passwd", "Path escapes the workspace root."},
      {r, "out/secret.txt", "Path escapes the workspace root."},
      {r, "secret_link", "Path escapes the workspace root."},
      {r, "out/new/deeper.txt", "Path escapes the workspace root."},
      {"/", "a", "Unknown workspace_root \"/\": no such directory."},
      {r + "/missing", "a", "Unknown workspace_root \"" + r + "/missing\": no such directory."},
      {r + "/missing", "a/../b", "Unknown workspace_root \"" + r + "/missing\": no such directory."},
      {r + "/missing", "/elsewhere", "Unknown workspace_root \"" + r + "/missing\": no such directory."},
      {r + "/src/main.rs", ".", "Unknown workspace_root \"" + r + "/src/main.rs\": no such directory."},
      {r + "/src/main.rs", r + "/src/main.rs", "Unknown workspace_root \"" + r + "/src/main.rs\": no such directory."},
      {r + "/../ws", "a", "Invalid workspace_root: '..' is not allowed."},
  };
  for (const auto& c : cases) {
    // Path and error are folded into one string, so a row that succeeds where an error was
    // expected, or the reverse, fails with the actual outcome printed.
    auto got = resolve_workspace_path(c.root, c.path);
    EXPECT_EQ(got ? got->string() : got.error(), c.expected) << c.root << " + " << c.path;
  }
  // Kept out of the table because its expected text comes from missing_workspace_root_error(). The
  // assertion stops the test before error() is read from a result that holds a path.
  auto empty = resolve_workspace_path("", "a");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), to_text(missing_workspace_root_error()));
}

// For a relative root the boundary for links is the data directory, not the root itself: to_shared
// leaves the project folder and still resolves, while to_outside leaves the data directory and is
// refused.
TEST_F(Paths, RelativeRootIsContainedInTheDataDirectory) {
  const fs::path site = dir_.data() / "workspaces" / "acme" / "projects" / "site";
  fs::create_directories(site);
  fs::create_directories(dir_.data() / "shared");
  fs::create_directory_symlink(dir_.data() / "shared", site / "to_shared");
  fs::create_directory_symlink(base_ / "outside", site / "to_outside");
  const std::string rel_root = "workspaces/acme/projects/site";
  const fs::path data = fs::canonical(dir_.data());

  // value_or("?") turns an error into a path that cannot match, so a refusal shows as an ordinary
  // mismatch.
  EXPECT_EQ(resolve_workspace_path(rel_root, "to_shared").value_or("?"), data / "shared");
  // Separators doubled or at the end and "." components resolve to the plain form.
  write_file(site / "a" / "b.txt", "b");
  // Only the first pair names its type; the list's element type is deduced from it, and the bare
  // braces after it convert to that type.
  for (const auto& [r, p] : {std::pair<std::string, std::string>{rel_root, "a/b.txt"}, {rel_root + "//", "./a//b.txt"},
                             {"./" + rel_root + "/", "a/./b.txt"}})
    EXPECT_EQ(resolve_workspace_path(r, p).value_or("?"), data / "workspaces/acme/projects/site/a/b.txt") << r << " + " << p;
  // An empty path names the root folder itself, as "." does.
  EXPECT_EQ(resolve_workspace_path(rel_root + "/", "").value_or("?"), data / "workspaces/acme/projects/site");
  EXPECT_EQ(resolve_workspace_path(rel_root, "to_outside").error(), "Path escapes data directory.");
  // A leading slash makes the path absolute, even where the text after it repeats the relative
  // root.
  EXPECT_EQ(resolve_workspace_path("workspaces/acme", "/workspaces/acme/a.txt").error(),
            "Absolute path '/workspaces/acme/a.txt' is outside the workspace root 'workspaces/acme'.");
  // A blank-padded root is a relative root that names no folder.
  EXPECT_TRUE(resolve_workspace_path(" " + root(), "a").error().starts_with("Unknown workspace_root"));
}

// A root's canonical form is kept between calls; each step changes the root on disk after the
// previous resolution kept it, and the next resolution must see the root as it is now.
TEST_F(Paths, ARootChangedOnDiskIsReachedAsItIsNow) {
  // The same root text is passed at every step; only what it leads to on disk changes. The steps
  // build on each other, so their order matters.
  const std::string r = root();
  const fs::path moved = base_ / "ws_moved";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string path, expected;  // the path resolved after the change: an absolute path or the error text
  } steps[] = {
      {"kept", [] {}, "src/main.rs", (ws_ / "src" / "main.rs").string()},
      {"moved, its old path a link to it",
       [&] {
         // After this, ws_ is a link, so the expected path lies under the moved folder and no
         // longer under ws_.
         fs::rename(ws_, moved);
         fs::create_directory_symlink(moved, ws_);
       },
       "src/main.rs", (moved / "src" / "main.rs").string()},
      {"a link to another folder", [&] {
         // Removes only the link, leaving the moved folder alone. secret.txt then resolves,
         // because the folder outside has become the root.
         fs::remove(ws_);
         fs::create_directory_symlink(base_ / "outside", ws_);
       },
       "secret.txt", (base_ / "outside" / "secret.txt").string()},
      {"a new folder whose entry leads out",
       [&] {
         // The root is a real folder again, so the same secret.txt, now reached through the src
         // link, counts as an escape.
         fs::remove(ws_);
         fs::create_directories(ws_);
         fs::create_directory_symlink(base_ / "outside", ws_ / "src");
       },
       "src/secret.txt", "Path escapes the workspace root."},
      {"removed", [&] { fs::remove_all(ws_); }, "src/main.rs", "Unknown workspace_root \"" + r + "\": no such directory."},
      {"made again", [&] { fs::create_directories(ws_ / "src"); }, "src/new.rs", (ws_ / "src" / "new.rs").string()},
  };
  for (const Step& step : steps) {
    step.change();
    // The first call meets the change just made; the second runs after a resolution of the new
    // state and must give the same answer.
    for (int call = 0; call < 2; ++call) {
      auto got = resolve_workspace_path(r, step.path);
      EXPECT_EQ(got ? got->string() : got.error(), step.expected) << step.what << ", call " << call;
    }
  }
}

TEST_F(Paths, AMovedDataDirectoryIsReachedAsItIsNow) {
  const std::string rel_root = "workspaces/acme";
  fs::create_directories(dir_.data() / rel_root);
  // Taken before the move: afterwards the same call would follow the link and give data_moved.
  const fs::path data = fs::canonical(dir_.data());
  EXPECT_EQ(resolve_workspace_path(rel_root, "a.txt").value_or("?"), data / rel_root / "a.txt");
  const fs::path moved = base_ / "data_moved";
  fs::rename(dir_.data(), moved);
  fs::create_directory_symlink(moved, dir_.data());
  // The data directory found is its path as exported; the file lies in the folder it leads to now.
  auto got = resolve_workspace_path(std::optional<layout::DataDir>(dir_.located()), rel_root, "a.txt");
  // a.txt does not exist, and its expected path keeps the exported spelling of the data directory.
  // The existing folder sub, resolved below, is expected under data_moved instead.
  EXPECT_EQ(got ? got->string() : got.error(), (dir_.data() / rel_root / "a.txt").string());
  fs::create_directories(moved / rel_root / "sub");
  got = resolve_workspace_path(std::optional<layout::DataDir>(dir_.located()), rel_root, "sub");
  EXPECT_EQ(got ? got->string() : got.error(), (moved / rel_root / "sub").string());
}

TEST_F(Paths, AnUnknownRelativeRootListsTheProjectFolders) {
  EXPECT_EQ(resolve_workspace_path("workspaces/nope", "a").error(),
            "Unknown workspace_root \"workspaces/nope\": no such workspace directory. Valid workspace roots (existing "
            "project directories):(none found: use workspace_list_directory to discover the hierarchy)");
  fs::create_directories(dir_.data() / "workspaces" / "t" / "projects" / "p1");
  // A plain file beside p1, which must not appear in the list. Listed entries are relative to the
  // data directory, the form a relative root takes.
  write_file(dir_.data() / "workspaces" / "t" / "projects" / "not_a_folder", "x");
  EXPECT_EQ(resolve_workspace_path("workspaces/nope", "a").error(),
            "Unknown workspace_root \"workspaces/nope\": no such workspace directory. Valid workspace roots (existing "
            "project directories):\n- workspaces/t/projects/p1");
}

// The root passed is absolute and exists, yet resolution fails: a data directory is required for
// absolute roots too. HOME also points at a missing folder, so a lookup there finds nothing
// either.
TEST_F(Paths, WithoutADataDirectoryNothingResolves) {
  quillmere::testing::ScopedEnv gone("QUILLMERE_DATA_DIR", (base_ / "no-such-data").string());
  quillmere::testing::ScopedEnv home("HOME", (base_ / "no-such-home").string());
  EXPECT_EQ(resolve_workspace_path(root(), "src").error(), "QuillmereData directory not found.");
}

// The last component is kept as written while the folder holding it is resolved. So secret_link,
// refused by resolve_workspace_path, is returned here as the link's own path, and src_link does
// not become src.
TEST_F(Paths, AnEntryPathNamesALinkItselfNeverItsTarget) {
  EXPECT_EQ(resolve_entry_path(root(), "secret_link").value_or("?"), ws_ / "secret_link");
  EXPECT_EQ(resolve_entry_path(root(), "out").value_or("?"), ws_ / "out");
  EXPECT_EQ(resolve_entry_path(root(), "src_link").value_or("?"), ws_ / "src_link");
  EXPECT_EQ(resolve_entry_path(root(), "src/main.rs").value_or("?"), ws_ / "src" / "main.rs");
  // The folder holding the link must still resolve inside the root.
  EXPECT_EQ(resolve_entry_path(root(), "out/secret.txt").error(), "Path escapes the workspace root.");
  EXPECT_EQ(resolve_entry_path(root(), ".").value_or("?"), ws_);
}

TEST_F(Paths, ShellWorkingFolderIsTheCwdOrTheRoot) {
  // Lets each case be written as a JSON literal. The empty braces in the first case make a null
  // value, not an empty object.
  auto p = [](nlohmann::json j) { return codec::from_json(j); };
  // With neither parameter the call succeeds but holds no folder, unlike the last case, where a
  // cwd without a root is an error.
  EXPECT_EQ(resolve_shell_cwd(p({})).value(), std::nullopt);
  // A blank cwd counts as absent and gives the root; surrounding spaces are trimmed, so " src "
  // gives ws/src.
  EXPECT_EQ(resolve_shell_cwd(p({{"workspace_root", root()}, {"cwd", "  "}})).value(), ws_.string());
  EXPECT_EQ(resolve_shell_cwd(p({{"workspace_root", root()}, {"cwd", " src "}})).value(), (ws_ / "src").string());
  EXPECT_EQ(resolve_shell_cwd(p({{"workspace_root", root()}, {"cwd", "src/main.rs"}})).error(),
            "cwd is not a directory: " + (ws_ / "src" / "main.rs").string());
  EXPECT_EQ(resolve_shell_cwd(p({{"cwd", "src"}})).error(), to_text(missing_workspace_root_error()));
}

TEST(ReservedNames, AreExactAndCaseSensitive) {
  EXPECT_TRUE(is_system_reserved_file("metadata.json"));
  EXPECT_TRUE(is_system_reserved_file("ENTITY_PROFILE.md"));
  // Differs from the first name in one capital, so a comparison that ignored case would fail here;
  // mission.md shows that the .md ending alone does not reserve a name.
  EXPECT_FALSE(is_system_reserved_file("Metadata.json"));
  EXPECT_FALSE(is_system_reserved_file("mission.md"));
}

}  // namespace
}  // namespace quillmere::editor_plugin
