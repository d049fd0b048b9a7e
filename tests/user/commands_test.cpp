// The account life cycle through the command table and its glue, as the window calls it: keyed
// arguments in, JSON answers and events out.
#include "user/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/keyring.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

using Json = nlohmann::json;

// Joins the user fixture with the command driver, whose ok(), error() and events() the tests use
// to reach the commands. Events pile up over a whole test, so later checks count everything
// emitted since its start.
class CommandsTest : public test::UserTest, public quillmere::testing::CommandDriver {
 protected:
  // The base SetUp runs first, then the default keyring is replaced by a new in-memory one. Each
  // test thus starts with an empty keyring of its own, so a key kept for staying logged in by one
  // test cannot unlock the next.
  void SetUp() override {
    UserTest::SetUp();
    crypto::set_default_keyring(std::make_shared<crypto::InMemoryKeyring>());
    program::register_module_commands(table_, "user");
  }
};

// The two ends pin the order of the table as well as its size. That order is not alphabetical:
// wipe_instance is in the table too, yet list_instance_directory comes last.
TEST_F(CommandsTest, AllThirtySixCommandsAreRegistered) {
  EXPECT_EQ(table_.names().size(), 36u);
  EXPECT_EQ(table_.names().front(), "initialize_instance");
  EXPECT_EQ(table_.names().back(), "list_instance_directory");
}

// One long test on purpose of state: each step relies on the account, lock state, keyring entry
// and event count left by the steps before it, so moving a step changes what later lines may
// expect.
TEST_F(CommandsTest, WholeAccountLifeCycle) {
  EXPECT_EQ(ok("initialize_instance"), true);
  EXPECT_EQ(ok("is_account_created"), false);
  EXPECT_EQ(ok("is_onboarding_complete"), false);

  const Json created = ok("complete_onboarding", {{"input",
                                                   {{"username", "ada"},
                                                    {"display_name", "Ada"},
                                                    {"first_name", "Ada"},
                                                    {"password", "pw-1"},
                                                    {"home_add_system_agent", "ivra"},
                                                    {"timezone", "Europe/Rome"}}}});
  EXPECT_EQ(created["config"]["username"], "ada");
  // A password was just given, yet the config in the answer shows a null hash, so the window is
  // not handed it.
  EXPECT_TRUE(created["config"]["password_hash"].is_null());
  EXPECT_EQ(created["profile_md"], "");
  EXPECT_EQ(ok("is_account_created"), true);
  // Onboarding leaves the session open; no login is needed before the settings and profile calls
  // that follow.
  EXPECT_EQ(ok("is_session_unlocked"), true);

  // Both values are trimmed, but only the language is lowercased: " DE " becomes "de" while " UTC
  // " keeps its capitals.
  const Json quick = ok("update_onboarding_quick_settings", {{"input", {{"timezone", " UTC "}, {"preferred_language", " DE "}}}});
  EXPECT_EQ(quick["config"]["timezone"], "UTC");
  EXPECT_EQ(quick["config"]["preferred_language"], "de");
  EXPECT_EQ(ok("finish_onboarding"), nullptr);
  EXPECT_EQ(ok("is_onboarding_complete"), true);
  EXPECT_EQ(ok("get_login_info"), (Json{{"first_name", "Ada"}, {"username", "ada"}}));

  ok("save_user_profile_md", {{"input", {{"md_text", "About me"}}}});
  // No password is handed back here because staying logged in is still off. The same call answers
  // "pw-1" further down, once it is on.
  EXPECT_EQ(ok("logout"), (Json{{"saved_password", nullptr}, {"username", "ada"}}));
  EXPECT_EQ(ok("is_session_unlocked"), false);

  // The wrong password: false, nothing unlocked, no event.
  EXPECT_EQ(ok("login", {{"password", "wrong"}}), false);
  EXPECT_EQ(ok("is_session_unlocked"), false);
  // This also shows that onboarding, the quick settings, the profile save and the logout emitted
  // nothing.
  EXPECT_TRUE(events().empty());
  // Locked: the personal files cannot be read and settings cannot be overwritten.
  EXPECT_EQ(error("get_user_profile"),
            "File is encrypted but the vault is locked: " +
                (std::filesystem::canonical(data_.data()) / "user/USER/PROFILE_DEFAULT.md").string());
  EXPECT_EQ(error("set_preview_panel_enabled", {{"enabled", false}}), "Instance is locked — master key not available.");
  EXPECT_EQ(error("set_stay_logged_in", {{"enabled", true}}), "Instance is locked — master key not available.");

  EXPECT_EQ(ok("login", {{"password", "pw-1"}}), true);
  // The whole list is compared, so a login must announce the catalogue exactly once.
  EXPECT_EQ(events(), std::vector<std::string>{"catalog://updated"});
  EXPECT_EQ(ok("get_user_profile")["profile_md"], "About me");

  EXPECT_EQ(ok("set_stay_logged_in", {{"enabled", true}}), nullptr);
  EXPECT_EQ(ok("is_stay_logged_in_enabled"), true);
  // Logging out with the setting on keeps the remembered entry, which is why the next call can
  // unlock without being given a password.
  EXPECT_EQ(ok("logout")["saved_password"], "pw-1");
  EXPECT_EQ(ok("try_stay_logged_in_unlock"), true);
  EXPECT_EQ(ok("is_session_unlocked"), true);

  EXPECT_EQ(error("change_password", {{"oldPassword", "nope"}, {"newPassword", "pw-2"}}),
            "Current password is incorrect.");
  // Still the one event from the login: neither the unlock through the keyring nor the refused
  // password change adds another.
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(ok("change_password", {{"oldPassword", "pw-1"}, {"newPassword", "pw-2"}}), nullptr);
  // A change that succeeds announces the catalogue again, taking the count from 1 to 2.
  EXPECT_EQ(events().size(), 2u);
  // The change left the session open, so it has to be locked before the two logins can show which
  // password counts.
  ok("logout");
  EXPECT_EQ(ok("login", {{"password", "pw-1"}}), false);
  EXPECT_EQ(ok("login", {{"password", "pw-2"}}), true);
  // The profile was saved under pw-1 and is still readable after the change to pw-2.
  EXPECT_EQ(ok("get_user_profile")["profile_md"], "About me");

  EXPECT_EQ(ok("wipe_instance"), nullptr);
  EXPECT_EQ(ok("is_account_created"), false);
  EXPECT_EQ(ok("is_session_unlocked"), false);
  // Staying logged in was on before the wipe, so a false here means that the wipe ended it along
  // with the account.
  EXPECT_EQ(ok("try_stay_logged_in_unlock"), false);
  // With no account, login answers with an error; false is kept for a wrong password against an
  // existing one.
  EXPECT_EQ(error("login", {{"password", "pw-2"}}), "auth.json not found — onboarding not complete.");
}

// No account is made here, so these commands must work on an instance that was never onboarded.
TEST_F(CommandsTest, PreferencesAndAssociationsThroughTheTable) {
  EXPECT_EQ(ok("get_auth_preferences")["show_closing_screen"], true);
  EXPECT_EQ(ok("get_window_layout"), (Json{{"auto_arrange_children", true},
                                          {"default_hub_snap", nullptr},
                                          {"restore_panels_on_boot", true},
                                          {"restore_windows_on_boot", true}}));
  // A layout with a single field is accepted, unlike the sign-in preferences, which are refused
  // when one field is missing.
  ok("save_window_layout", {{"prefs", {{"default_hub_snap", "left"}}}});
  EXPECT_EQ(ok("get_window_layout")["default_hub_snap"], "left");
  // Entries are trimmed before duplicates are dropped: " a " becomes "a", the second "a" goes, and
  // "a", "b" remain in order.
  ok("save_chat_app_shortcuts", {{"shortcuts", {" a ", "a", "b"}}});
  EXPECT_EQ(ok("get_chat_app_shortcuts"), (Json{"a", "b"}));

  EXPECT_EQ(ok("get_file_associations").size(), 97u);
  // Reading the associations emits nothing, even when the read fills in the defaults; saving them
  // does.
  EXPECT_TRUE(events().empty());
  ok("save_file_associations", {{"associations", {{{"mime_type", "image/png"}, {"app_id", "mine"}}}}});
  EXPECT_EQ(events(), std::vector<std::string>{"file-associations-changed"});
  // The saved entry stays at the front and the missing defaults do not override it.
  EXPECT_EQ(ok("get_file_associations")[0]["app_id"], "mine");

  // An empty relative path is valid and comes back unchanged.
  EXPECT_EQ(ok("list_instance_directory", {{"relativePath", ""}})["path"], "");
  EXPECT_EQ(ok("get_instance_data_summary")["has_user_config"], true);
  EXPECT_EQ(ok("list_entity_children", {{"request", {{"child_type", "teams"}, {"parent_world_id", "w"}}}}), Json::array());
}

// Each call lacks one required piece, and the message names the argument, the command and the
// missing field.
TEST_F(CommandsTest, RecordArgumentsAreCheckedBeforeTheCommandRuns) {
  EXPECT_EQ(error("set_auth_preferences",
                  {{"prefs",
                    {{"show_logout_guard", false},
                     {"show_shutdown_guard", false},
                     {"show_opening_screen", false},
                     {"show_closing_screen", false},
                     {"enable_login_logout_sounds", false}}}}),
            "invalid args `prefs` for command `set_auth_preferences`: missing field `enable_screen_sounds`");
  // The absent config file shows that the refusal came before anything was written.
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_EQ(error("complete_onboarding", {{"input", {{"username", "ada"}}}}),
            "invalid args `input` for command `complete_onboarding`: missing field `display_name`");
  // Fields are checked inside list elements too, but the message names the list argument and not
  // the element's position.
  EXPECT_EQ(error("save_file_associations", {{"associations", {{{"mime_type", "x"}}}}}),
            "invalid args `associations` for command `save_file_associations`: missing field `app_id`");
  // A missing argument is worded differently from a missing field within one: it speaks of a
  // required key.
  EXPECT_EQ(error("login"), "invalid args `password` for command `login`: command login missing required key password");
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace quillmere::user
