/*
 * Checks how the data folder is looked up and how fixed paths are built beneath it. Lookup tests
 * arrange folders in a temporary root, set the environment and working directory through scoped
 * objects, and compare the folder found. The order they pin is the environment variable, then the
 * working directory and its parents, then the home folder. Environment, working directory and the
 * kept result belong to the whole process, so these tests cannot share it with parallel threads
 * that use them.
 */
#include "utils/data_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;
using namespace quillmere::utils;

namespace {

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
 public:
  // The initialiser list saves the old directory before the body changes it.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  // Objects in one scope unwind in reverse order, so nested changes step back one at a time. The
  // saved directory must still exist then, because current_path throws on failure and a throwing
  // destructor ends the process.
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A fresh root with a working folder and a home folder, QUILLMERE_DATA_DIR unset.
class DataDirLookup : public ::testing::Test {
 protected:
  DataDirLookup()
      : home_(make(tmp_.path() / "home")), env_("QUILLMERE_DATA_DIR", std::nullopt),
        home_env_("HOME", home_.string()) {}

  // Returns the path so that a folder can be created inside an expression; a folder that already
  // exists is fine.
  static fs::path make(const fs::path& p) {
    fs::create_directories(p);
    return p;
  }

  // Declaration order matters: home_ is made inside tmp_, and home_env_ takes its value from
  // home_. Objects local to a test are destroyed before these members, so the working directory
  // has left the temporary root by then.
  TempDir tmp_;
  fs::path home_;
  ScopedEnv env_;
  ScopedEnv home_env_;
};

// Neither the working directory nor the home folder holds a candidate, so the result can come only
// from the variable.
TEST_F(DataDirLookup, EnvironmentThroughSymlinkGivesTarget) {
  fs::path target = make(tmp_.path() / "real" / "QuillmereData");
  fs::create_directory_symlink(target, tmp_.path() / "link");
  ScopedEnv env("QUILLMERE_DATA_DIR", (tmp_.path() / "link").string());
  ScopedCwd cwd(make(tmp_.path() / "w"));
  EXPECT_EQ(find_quillmere_data_dir(), target);
}

TEST_F(DataDirLookup, RelativeEnvironmentValueIsMadeAbsolute) {
  fs::path w = make(tmp_.path() / "w");
  make(w / "QuillmereData");
  ScopedEnv env("QUILLMERE_DATA_DIR", "QuillmereData");
  ScopedCwd cwd(w);
  auto found = find_quillmere_data_dir();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_absolute());
  EXPECT_EQ(*found, w / "QuillmereData");
}

TEST_F(DataDirLookup, OnlyARelativeValueFollowsTheWorkingFolder) {
  const fs::path w1 = make(tmp_.path() / "w1"), w2 = make(tmp_.path() / "w2");
  make(w1 / "QuillmereData");
  make(w2 / "QuillmereData");
  {
    ScopedEnv env("QUILLMERE_DATA_DIR", "QuillmereData");
    ScopedCwd first(w1);
    EXPECT_EQ(find_quillmere_data_dir(), w1 / "QuillmereData");
    // The variable keeps its text, yet the answer must move, because a relative value names
    // another folder once the working directory changes.
    ScopedCwd second(w2);
    EXPECT_EQ(find_quillmere_data_dir(), w2 / "QuillmereData");
  }
  ScopedEnv env("QUILLMERE_DATA_DIR", (w1 / "QuillmereData").string());
  ScopedCwd first(w1);
  EXPECT_EQ(find_quillmere_data_dir(), w1 / "QuillmereData");
  ScopedCwd second(w2);
  EXPECT_EQ(find_quillmere_data_dir(), w1 / "QuillmereData");
  // The named folder gone: the candidates of the working folder decide.
  fs::remove(w1 / "QuillmereData");
  EXPECT_EQ(find_quillmere_data_dir(), w2 / "QuillmereData");
}

TEST_F(DataDirLookup, MissingOrEmptyEnvironmentValueIsIgnored) {
  fs::path w = make(tmp_.path() / "w");
  for (const char* value : {"", "/nonexistent/QuillmereData-xyz"}) {
    SCOPED_TRACE(value);
    ScopedEnv env("QUILLMERE_DATA_DIR", value);
    ScopedCwd cwd(w);
    EXPECT_EQ(find_quillmere_data_dir(), std::nullopt);
    EXPECT_FALSE(fs::exists(w / "QuillmereData")) << "the lookup must create nothing";
    make(w / "QuillmereData");
    // A lookup that found nothing is not remembered: with variable and directory unchanged, the
    // new folder is seen at once.
    EXPECT_EQ(find_quillmere_data_dir(), w / "QuillmereData");
    // Clears the candidate so that the next value also starts with nothing to find.
    fs::remove(w / "QuillmereData");
  }
}

// The named folder exists, so only its encoding can rule it out: the byte 0xff never occurs in
// UTF-8.
TEST_F(DataDirLookup, EnvironmentValueThatIsNotUtf8IsIgnored) {
  fs::path w = make(tmp_.path() / "w");
  fs::path odd = make(tmp_.path() / std::string("bad\xff"));
  make(w / "QuillmereData");
  ScopedEnv env("QUILLMERE_DATA_DIR", odd.string());
  ScopedCwd cwd(w);
  EXPECT_EQ(find_quillmere_data_dir(), w / "QuillmereData");
}

// From a/b/c/d, one level up is c, two is b and three is a, where the folder lies. The result must
// be that plain path, not the start directory with "../../.." appended.
TEST_F(DataDirLookup, ThirdLevelParentIsFoundWithoutDotDot) {
  fs::path a = tmp_.path() / "a";
  fs::path d = make(a / "b" / "c" / "d");
  make(a / "QuillmereData");
  ScopedCwd cwd(d);
  auto found = find_quillmere_data_dir();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, a / "QuillmereData");
  EXPECT_EQ(found->string().find(".."), std::string::npos);
}

TEST_F(DataDirLookup, WorkingDirectoryWinsOverHome) {
  fs::path w = make(tmp_.path() / "w");
  make(w / "QuillmereData");
  make(home_ / "QuillmereData");
  {
    ScopedCwd cwd(w);
    EXPECT_EQ(find_quillmere_data_dir(), w / "QuillmereData");
  }
  // Neither this folder nor the temporary root above it holds a candidate, which leaves the one in
  // the home folder.
  ScopedCwd cwd(make(tmp_.path() / "elsewhere"));
  EXPECT_EQ(find_quillmere_data_dir(), home_ / "QuillmereData");
}

// The test for a candidate is existence after following links, not being a folder: a link to
// nothing fails it and a plain file passes.
TEST_F(DataDirLookup, PlainFileQualifiesButDanglingLinkDoesNot) {
  fs::path w = make(tmp_.path() / "w");
  ScopedCwd cwd(w);
  fs::create_symlink(tmp_.path() / "missing", w / "QuillmereData");
  EXPECT_EQ(find_quillmere_data_dir(), std::nullopt);
  fs::remove(w / "QuillmereData");
  quillmere::testing::write_file(w / "QuillmereData", "x");
  EXPECT_EQ(find_quillmere_data_dir(), w / "QuillmereData");
}

// The folder is resolved once for an unchanged environment: a folder appearing at a place that
// ranks higher is seen only once the variable changes; a kept folder that disappears, or a
// change of HOME, resolves afresh.
TEST_F(DataDirLookup, KeptUntilTheEnvironmentChanges) {
  ScopedCwd cwd(make(tmp_.path() / "w"));
  const fs::path in_home = make(home_ / "QuillmereData");
  const fs::path named = tmp_.path() / "named";
  ScopedEnv env("QUILLMERE_DATA_DIR", named.string());
  // The named folder does not exist yet, so the home candidate is found and kept.
  EXPECT_EQ(find_quillmere_data_dir(), in_home);
  make(named);
  EXPECT_EQ(find_quillmere_data_dir(), in_home);
  {
    // The added "." names the same folder with different text. That counts as a change, and the
    // result comes back without the dot.
    ScopedEnv changed("QUILLMERE_DATA_DIR", (named / ".").string());
    EXPECT_EQ(find_quillmere_data_dir(), named);
  }
  // Back to the first value: a change again, so the lookup now finds the named folder.
  EXPECT_EQ(find_quillmere_data_dir(), named);
  fs::remove(named);
  EXPECT_EQ(find_quillmere_data_dir(), in_home);
  const fs::path other_home = make(tmp_.path() / "home2");
  const fs::path in_other = make(other_home / "QuillmereData");
  ScopedEnv home("HOME", other_home.string());
  // The earlier home folder's candidate still exists, so it is the changed HOME alone that moves
  // the answer.
  EXPECT_EQ(find_quillmere_data_dir(), in_other);
}

TEST_F(DataDirLookup, TheKeptFolderIsGivenWithoutItsExistenceTest) {
  ScopedCwd cwd(make(tmp_.path() / "w"));
  const fs::path named = make(tmp_.path() / "kept");
  ScopedEnv env("QUILLMERE_DATA_DIR", named.string());
  // The lookup has to run first, since it is what fills the kept value read on the next line.
  EXPECT_EQ(find_quillmere_data_dir(), named);
  EXPECT_EQ(kept_quillmere_data_dir(), named);
  // Gone: still the kept folder here (the caller's own step tells), the lookup moves on.
  fs::remove(named);
  EXPECT_EQ(kept_quillmere_data_dir(), named);
  const fs::path in_home = make(home_ / "QuillmereData");
  // This lookup notices that the kept folder is gone, resolves again and replaces the kept value,
  // as the next line shows.
  EXPECT_EQ(find_quillmere_data_dir(), in_home);
  EXPECT_EQ(kept_quillmere_data_dir(), in_home);
  {
    // Anything the folder was found from changes: nothing is kept.
    ScopedEnv changed("QUILLMERE_DATA_DIR", (tmp_.path() / "other").string());
    EXPECT_EQ(kept_quillmere_data_dir(), std::nullopt);
  }
  {
    ScopedCwd moved(make(tmp_.path() / "w2"));
    EXPECT_EQ(kept_quillmere_data_dir(), std::nullopt);
  }
  fs::remove(in_home);
  EXPECT_EQ(find_quillmere_data_dir(), std::nullopt);
  // A lookup without a result leaves nothing kept, rather than the last folder that was found.
  EXPECT_EQ(kept_quillmere_data_dir(), std::nullopt);
}

// Empty segments are dropped, so "team//ivra/" gives team and ivra. Splitting also keeps
// "/team/ivra" under the data folder; joined as one path, its leading slash would replace
// everything before it. An empty reference gives the agents folder itself.
TEST(PathBuilders, AgentReferencesSplitOnSlash) {
  const fs::path data = "/d";
  struct Case {
    std::string_view agent;
    fs::path config;
  } cases[] = {
      {"ivra", "/d/agents/ivra/config.json"},
      {"team/ivra", "/d/agents/team/ivra/config.json"},
      {"team//ivra/", "/d/agents/team/ivra/config.json"},
      {"/team/ivra", "/d/agents/team/ivra/config.json"},
      {"", "/d/agents/config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(agent_config_path(data, c.agent), c.config);
    // Both files of an agent lie in the same folder, so the expected path is derived from the
    // config path.
    EXPECT_EQ(agent_plugin_bindings_path(data, c.agent), c.config.parent_path() / "plugin_bindings.json");
  }
}

TEST(PathBuilders, FixedPlaces) {
  const fs::path data = "/d";
  EXPECT_EQ(agents_root_path(data), "/d/agents");
  EXPECT_EQ(user_config_path(data), "/d/user/settings/user_config.json");
  EXPECT_EQ(file_associations_path(data), "/d/user/settings/file_associations.json");
  EXPECT_EQ(user_profile_md_path(data), "/d/user/USER/PROFILE_DEFAULT.md");
  EXPECT_EQ(sessions_root_path(data), "/d/user/SESSIONS");
}

}  // namespace
