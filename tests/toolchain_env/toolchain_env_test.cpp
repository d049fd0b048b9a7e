// The toolchain cache folder and its environment: folders come back when removed, the toolchain
// values win over a child's own, and without a data directory nothing is set or opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"
#include "toolchain_env/toolchain_env.h"

namespace quillmere::toolchain_env {
namespace {

namespace fs = std::filesystem;

TEST(ToolchainEnv, RootAndItsFoldersAreMadeAgainWhenRemoved) {
  testing::TempDataDir data;
  auto root = toolchain_cache_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, data.data() / "toolchains");
  for (std::string_view sub : standard_subdirs()) EXPECT_TRUE(fs::is_directory(*root / sub)) << sub;
  fs::remove_all(*root / "go");
  ASSERT_TRUE(toolchain_cache_root());
  EXPECT_TRUE(fs::is_directory(*root / "go" / "pkg" / "mod"));
  EXPECT_EQ(toolchain_rw_paths().size(), 11u);
  EXPECT_EQ(toolchain_rw_paths().front(), *root);

  // A file where a folder belongs: no root, so children run without the cache.
  fs::remove_all(*root / "pip");
  testing::write_file(*root / "pip", "x");
  EXPECT_FALSE(toolchain_cache_root());
  EXPECT_TRUE(toolchain_env().empty());
}

TEST(ToolchainEnv, PairsPointIntoTheRoot) {
  EnvPairs pairs = toolchain_env_for("/d/toolchains");
  ASSERT_EQ(pairs.size(), 12u);
  EXPECT_EQ(pairs.front(), (std::pair<std::string, std::string>{"GRADLE_USER_HOME", "/d/toolchains/gradle"}));
  EXPECT_EQ(pairs[2].second, "/d/toolchains/android-user/avd");
  EXPECT_EQ(pairs[6], (std::pair<std::string, std::string>{"MAVEN_OPTS", "-Dmaven.repo.local=/d/toolchains/maven-repo"}));
  EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"CARGO_HOME", "/d/toolchains/cargo"}));
}

TEST(ToolchainEnv, MergeReplacesTheChildsValuesAndKeepsTheRest) {
  testing::TempDataDir data;
  std::optional<std::map<std::string, std::string>> none;
  merge_toolchain_env(none);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 12u);

  std::optional<std::map<std::string, std::string>> own = std::map<std::string, std::string>{
      {"GOPATH", "/elsewhere"}, {"PATH", "/bin"}};
  merge_toolchain_env(own);
  EXPECT_EQ((*own)["GOPATH"], (data.data() / "toolchains" / "go").string());
  EXPECT_EQ((*own)["PATH"], "/bin");
}

TEST(ToolchainEnv, WithoutADataDirectoryNothingChanges) {
  testing::TempDir dir;
  testing::ScopedEnv data("QUILLMERE_DATA_DIR", (dir.path() / "missing").string());
  testing::ScopedEnv home("HOME", dir.path().string());
  std::optional<std::map<std::string, std::string>> env;
  merge_toolchain_env(env);
  EXPECT_FALSE(env);
  EXPECT_TRUE(toolchain_rw_paths().empty());
}

}  // namespace
}  // namespace quillmere::toolchain_env
