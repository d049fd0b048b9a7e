// Instance initialisation and the Home workspace that onboarding makes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "user/home_workspace.h"
#include "user/instance_init.h"
#include "user/user_config.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

namespace fs = std::filesystem;
using test::UserTest;
using Json = nlohmann::json;

TEST_F(UserTest, InitialisationMakesOnlyWhatIsMissing) {
  ASSERT_EQ(initialize_instance_impl(data_.data()).value(), true);
  for (const char* folder : {"user", "user/USER", "user/settings", "user/preferences"})
    EXPECT_TRUE(fs::is_directory(data_.data() / folder)) << folder;
  const UserConfig c = load_user_config(data_.data());
  EXPECT_EQ(c.username, "local-user");
  EXPECT_EQ(c.updated_by, "initialize_instance");
  EXPECT_TRUE(c.updated_at.has_value());

  // An existing configuration is never read or changed, whatever it holds.
  write(config_path(), "not a configuration");
  fs::remove(data_.data() / "user/USER");
  write(data_.data() / "user/preferences.tmp", "");
  ASSERT_EQ(initialize_instance_impl(data_.data()).value(), true);
  EXPECT_EQ(read(config_path()), "not a configuration");
  EXPECT_TRUE(fs::is_directory(data_.data() / "user/USER"));

  // A file where a folder belongs counts as present.
  fs::remove_all(data_.data() / "user/preferences");
  write(data_.data() / "user/preferences", "a file");
  ASSERT_EQ(initialize_instance_impl(data_.data()).value(), true);
  EXPECT_TRUE(fs::is_regular_file(data_.data() / "user/preferences"));
}

TEST_F(UserTest, HomeWorkspaceIsCreatedOnceAndFoundAgain) {
  auto home = ensure_home_workspace_sync("user1", std::nullopt);
  ASSERT_TRUE(home.has_value()) << home.error();
  EXPECT_EQ((*home)["type"], "home");
  EXPECT_EQ((*home)["template"], "home");
  EXPECT_EQ((*home)["name"], "user1");
  const fs::path folder = data_.home() / "Quillmere";
  const Json marker = Json::parse(read(folder / ".quillmere/workspace.json"));
  EXPECT_EQ(marker["workspace_id"], (*home)["workspace_id"]);
  EXPECT_EQ(marker.size(), 7u);
  EXPECT_EQ(read(folder / ".quillmere/IDENTITY/ENTITY_PROFILE.json"), "{}");
  const Json registry = Json::parse(read(data_.data() / "recent_workspaces.json"));
  ASSERT_EQ(registry["entries"].size(), 1u);
  EXPECT_EQ(registry["entries"][0]["last_known_path"], folder.string());
  EXPECT_EQ(registry["entries"][0]["type"], "home");

  EXPECT_EQ(add_member_to_workspace_by_type_sync(data_.data(), "home", "ivra").value(), true);
  EXPECT_EQ(add_member_to_workspace_by_type_sync(data_.data(), "home", "ivra").value(), false);
  EXPECT_EQ(add_member_to_workspace_by_type_sync(data_.data(), "team", "ivra").error(),
            "No team workspace is registered yet.");
  const Json index = Json::parse(read(data_.data() / "agent_workspace_index.json"));
  EXPECT_EQ(index["by_agent"]["ivra"], Json::array({(*home)["workspace_id"]}));

  // The registry lost: the Home marker in the receptacle is adopted with its id.
  fs::remove(data_.data() / "recent_workspaces.json");
  auto again = ensure_home_workspace_sync("someone-else", std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["workspace_id"], (*home)["workspace_id"]);
  EXPECT_EQ((*again)["name"], "user1");
}

TEST_F(UserTest, HomeIsNotMadeOverAnotherWorkspace) {
  write(data_.home() / "Quillmere/.quillmere/workspace.json",
        R"({"version":1,"workspace_id":"abc","type":"generic","name":"  Notes  "})");
  auto home = ensure_home_workspace_sync("user1", std::nullopt);
  ASSERT_FALSE(home.has_value());
  EXPECT_EQ(home.error(), "Cannot create the Home workspace at " + (data_.home() / "Quillmere").string() +
                              ": the folder already hosts another workspace (Notes).");
}

TEST(Uuid, IsVersionFourInCanonicalForm) {
  const std::string id = uuid_v4_string();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(id, uuid_v4_string());
}

}  // namespace
}  // namespace quillmere::user
