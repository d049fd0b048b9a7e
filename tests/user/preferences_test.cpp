/*
 * Checks the preference getters and setters, which all work on the one stored user configuration.
 * Getters fall back to defaults when no file exists, and a setter has to leave the fields of the
 * others alone. The cleaning of shortcut lists is tested separately as a plain function, without
 * files.
 */
#include "user/preferences.h"

#include <gtest/gtest.h>

#include "user/user_config.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

using test::UserTest;

TEST_F(UserTest, PreferencesReadTheirDefaultsWithoutAConfiguration) {
  EXPECT_EQ(get_auth_preferences().value(), AuthPreferences{});
  EXPECT_TRUE(get_preview_panel_enabled().value());
  EXPECT_EQ(get_chat_app_shortcuts().value(),
            (std::vector<std::string>{"code-editor", "onlyoffice", "thunderbird", "thimra-calendar"}));
  EXPECT_EQ(get_window_layout().value(), WindowLayoutPrefs{});
}

TEST(ChatAppShortcuts, CleaningTrimsDropsRepeatsAndKeepsSeven) {
  const struct {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"  code-editor ", "code-editor", "", "Thunderbird", "thunderbird"}, {"code-editor", "Thunderbird", "thunderbird"}},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {"a", "b", "c", "d", "e", "f", "g"}},
      {{"  ", "\t"}, {}},
      {{"a", " a", "a ", "b"}, {"a", "b"}},
  };
  // In the first case the padded and the plain "code-editor" become one, while Thunderbird and
  // thunderbird both stay because case counts. In the second, ten names are cut to the first
  // seven.
  for (const auto& c : cases) EXPECT_EQ(clean_chat_app_shortcuts(c.in), c.out);
}

TEST_F(UserTest, SettersChangeOnlyTheirOwnFields) {
  UserConfig before = default_user_config();
  before.username = "ada";
  // These stamps must survive: the setters below do not record a time or an author of their own.
  before.updated_at = "100";
  before.updated_by = "onboarding";
  ASSERT_TRUE(save_user_config(data_.located(), before).has_value());

  AuthPreferences all_off{false, false, false, false, false, false};
  ASSERT_TRUE(set_auth_preferences(all_off).has_value());
  ASSERT_TRUE(set_preview_panel_enabled(false).has_value());
  ASSERT_TRUE(save_chat_app_shortcuts({" ", ""}).has_value());
  WindowLayoutPrefs layout;
  layout.default_hub_snap = "";
  layout.restore_panels_on_boot = false;
  ASSERT_TRUE(save_window_layout(layout).has_value());

  EXPECT_EQ(get_auth_preferences().value(), all_off);
  EXPECT_FALSE(get_preview_panel_enabled().value());
  EXPECT_TRUE(get_chat_app_shortcuts().value().empty());  // an empty list, not the default one
  EXPECT_EQ(get_window_layout().value(), layout);

  // Starting from the saved record and changing only what was set means that any other altered
  // field breaks the final comparison.
  UserConfig expected = before;
  expected.show_logout_guard = expected.show_shutdown_guard = expected.enable_screen_sounds = false;
  expected.show_opening_screen = expected.show_closing_screen = expected.enable_login_logout_sounds = false;
  expected.preview_panel_enabled = false;
  expected.chat_app_shortcuts = std::vector<std::string>{};
  expected.window_layout = layout;
  EXPECT_EQ(load_user_config(data_.located()), expected);
}

TEST_F(UserTest, PreferencesWithoutADataDirectoryUseTheirOwnTexts) {
  // Both variables point to a missing folder, so the data directory cannot be found through the
  // home folder either.
  testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", (data_.root() / "nowhere").string());
  testing::ScopedEnv no_home("HOME", (data_.root() / "nowhere").string());
  const std::string short_text = "QuillmereData directory not found.";
  const std::string long_text = "QuillmereData directory not found. Set QUILLMERE_DATA_DIR or run from the project root.";
  EXPECT_EQ(get_preview_panel_enabled().error(), short_text);
  EXPECT_EQ(get_auth_preferences().error(), short_text);
  EXPECT_EQ(get_chat_app_shortcuts().error(), long_text);
  EXPECT_EQ(get_window_layout().error(), long_text);
  EXPECT_EQ(save_window_layout({}).error(), long_text);
}

}  // namespace
}  // namespace quillmere::user
