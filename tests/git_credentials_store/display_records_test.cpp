#include "git_credentials_store/display_records.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::git_credentials_store {
namespace {

using testing::read_file;
using testing::TempDataDir;
using testing::write_file;

TEST(DisplayRecords, ReadWithDefaultsInBothFormsAndAnythingElseIsEmpty) {
  TempDataDir dir;
  write_file(display_cache_path(dir.located()),
             R"({"h|u": {"forge": "github", "name": "ci", "extra": 1},
                 "g|": ["gitea", "n", "acct", "write", ["repo"], 5]})");
  DisplayMap map = load_display_cache_at(dir.located());
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["h|u"].name, "ci");
  EXPECT_TRUE(map["h|u"].scopes.empty());
  EXPECT_EQ(map["h|u"].verified_at, 0u);
  EXPECT_EQ(map["g|"].scopes, std::vector<std::string>{"repo"});
  EXPECT_EQ(map["g|"].created_at, 5u);
  EXPECT_EQ(map["g|"].last_used_at, 0u);

  for (const char* bad : {"not json", "[1,2]", R"({"h|u": {"scopes": "repo"}})"}) {
    write_file(display_cache_path(dir.located()), bad);
    EXPECT_TRUE(load_display_cache_at(dir.located()).empty()) << bad;
  }
}

TEST(DisplayRecords, SavedPrettyInKeyOrderAndReadBack) {
  TempDataDir dir;
  DisplayMap map;
  map["z|"] = {.forge = "gitea", .name = "b"};
  map["a|u"] = {.forge = "github", .name = "a", .scopes = {"repo"}, .created_at = 7, .expires_at = "2027-06-01"};
  ASSERT_TRUE(save_display_cache(map));
  const std::string text = read_file(display_cache_path(dir.located()));
  EXPECT_LT(text.find("\"a|u\""), text.find("\"z|\""));
  EXPECT_NE(text.find("\n  \"a|u\": {\n    \"forge\": \"github\",\n    \"name\": \"a\""), std::string::npos) << text;
  EXPECT_EQ(load_display_cache_at(dir.located())["a|u"].expires_at, "2027-06-01");
  {
    testing::ScopedEnv none("QUILLMERE_DATA_DIR", (dir.root() / "missing").string());
    testing::ScopedEnv cwd_home("HOME", (dir.root() / "missing").string());
    EXPECT_EQ(save_display_cache(map).error(), "QuillmereData directory not found");
  }
}

TEST(DisplayRecords, ForgesAndHosts) {
  EXPECT_EQ(host_for_forge("github"), "api.github.com");
  EXPECT_EQ(host_for_forge("gitlab"), "gitlab.com");
  EXPECT_EQ(host_for_forge("git.example.org"), "git.example.org");
  EXPECT_EQ(forge_for_host(" GitHub.com "), "github");
  EXPECT_EQ(forge_for_host("codeberg.org"), "codeberg");
  EXPECT_EQ(forge_for_host("git.example.org"), "gitea");
  EXPECT_EQ(display_key("h", ""), "h|");
}

}  // namespace
}  // namespace quillmere::git_credentials_store
