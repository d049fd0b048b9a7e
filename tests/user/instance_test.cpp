// Instance initialisation, and the Home workspace calls onboarding makes through the installed
// workspace functions.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program/wiring.h"
#include "user/home_workspace.h"
#include "user/instance_init.h"
#include "user/preferences.h"
#include "user/user_config.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

namespace fs = std::filesystem;
using test::UserTest;
using Json = nlohmann::json;

TEST_F(UserTest, InitialisationMakesOnlyWhatIsMissing) {
  ASSERT_EQ(initialize_instance_impl(data_.located()).value(), true);
  for (const char* folder : {"user", "user/USER", "user/settings", "user/preferences"})
    EXPECT_TRUE(fs::is_directory(data_.data() / folder)) << folder;
  const UserConfig c = load_user_config(data_.located());
  EXPECT_EQ(c.username, "local-user");
  EXPECT_EQ(c.updated_by, "initialize_instance");
  EXPECT_TRUE(c.updated_at.has_value());

  // An existing configuration is never read or changed, whatever it holds.
  write(config_path(), "not a configuration");
  fs::remove(data_.data() / "user/USER");
  write(data_.data() / "user/preferences.tmp", "");
  ASSERT_EQ(initialize_instance_impl(data_.located()).value(), true);
  EXPECT_EQ(read(config_path()), "not a configuration");
  EXPECT_TRUE(fs::is_directory(data_.data() / "user/USER"));

  // A file where a folder belongs counts as present.
  fs::remove_all(data_.data() / "user/preferences");
  write(data_.data() / "user/preferences", "a file");
  ASSERT_EQ(initialize_instance_impl(data_.located()).value(), true);
  EXPECT_TRUE(fs::is_regular_file(data_.data() / "user/preferences"));
}

// Initialisation writes the default configuration only where none exists; a setter that creates
// the file at the same moment must not have its change replaced by the defaults.
// The account's folders are the user's alone even in a process whose umask would open them.
TEST_F(UserTest, InitialisationMakesPrivateFoldersWhateverTheUmask) {
  const mode_t old_mask = ::umask(022);
  auto made = initialize_instance_impl(data_.located());
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << made.error();
  for (const char* folder : {"user", "user/USER", "user/settings", "user/preferences"}) {
    struct stat st{};
    ASSERT_EQ(::stat((data_.data() / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(UserTest, InitialisationNeverReplacesAConfigurationASetterJustWrote) {
  ASSERT_EQ(initialize_instance_impl(data_.located()).value(), true);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    fs::remove(config_path());
    std::thread init([&] { ASSERT_TRUE(initialize_instance_impl(data_.located()).has_value()); });
    std::thread setter([] { ASSERT_TRUE(set_preview_panel_enabled(false).has_value()); });
    init.join();
    setter.join();
    ASSERT_FALSE(load_user_config(data_.located()).preview_panel_enabled);
  }
}

// Without the workspace module's functions installed, onboarding's Home calls say so.
TEST_F(UserTest, HomeWorkspaceCallsFailClearlyWithoutAProvider) {
  set_home_workspace_hooks({});
  const std::string expected = "The Home workspace is not available: no workspace provider is installed.";
  EXPECT_EQ(ensure_home_workspace("user1").error(), expected);
  EXPECT_EQ(add_home_workspace_member(data_.located(), "ivra").error(), expected);
  EXPECT_FALSE(fs::exists(data_.home() / "Quillmere"));
  program::install_module_providers();
  ASSERT_TRUE(ensure_home_workspace("user1").has_value());
  EXPECT_EQ(add_home_workspace_member(data_.located(), "ivra").value(), true);
  EXPECT_EQ(add_home_workspace_member(data_.located(), "ivra").value(), false);
}

}  // namespace
}  // namespace quillmere::user
