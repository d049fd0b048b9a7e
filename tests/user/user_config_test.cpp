/*
 * Checks how the user configuration is read, written and updated. A plain load never reports a
 * problem in these tests: a missing, malformed or locked file gives the default record. Updates
 * through the setters must be stricter, since saving that default would wipe the stored settings.
 * The tests therefore compare the raw file as well as the loaded record, and finally run two
 * setters at once.
 */
#include "user/user_config.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "user/preferences.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

using test::UserTest;
using Json = nlohmann::ordered_json;

// Holds the keys a record cannot do without; the native language is not among them, so it may be
// missing.
constexpr const char* kMinimal =
    R"({"username":"ada","display_name":"Ada","preferred_language":"fr","timezone":"Europe/Paris",)"
    R"("communication_style":"direct"})";

TEST_F(UserTest, MissingFileReadsAsTheDefaultRecord) {
  const UserConfig c = load_user_config(data_.located());
  EXPECT_EQ(c.username, "local-user");
  EXPECT_EQ(c.display_name, "");
  EXPECT_EQ(c.preferred_language, "en");
  EXPECT_EQ(c.timezone, "UTC");
  EXPECT_EQ(c.communication_style, "none");
  EXPECT_FALSE(c.share_user_context_by_default);
  EXPECT_TRUE(c.share_profile_default && c.show_logout_guard && c.preview_panel_enabled &&
              c.home_is_default_workspace && c.check_updates);
}

TEST_F(UserTest, MissingKeysTakeTheirDefaults) {
  write(config_path(), kMinimal);
  const UserConfig c = load_user_config(data_.located());
  EXPECT_EQ(c.username, "ada");
  EXPECT_FALSE(c.share_user_context_by_default);
  EXPECT_TRUE(c.share_profile_default);
  EXPECT_TRUE(c.show_closing_screen);
  EXPECT_TRUE(c.check_updates);
  EXPECT_FALSE(c.window_layout.has_value());
}

TEST_F(UserTest, RejectedRecordsReadWholeAsDefault) {
  // Drops the closing brace so that each case can add keys and close the object itself.
  const std::string base = std::string(kMinimal).substr(0, std::string(kMinimal).size() - 1);
  const std::string cases[] = {
      base + R"(,"timezone":null})",                              // duplicate and null
      R"({"username":"ada","display_name":"Ada","preferred_language":"fr","timezone":null,"communication_style":"x"})",
      R"({"username":"ada","display_name":"Ada","preferred_language":"fr","timezone":"UTC"})",  // no style
      base + R"(,"window_layout":{"auto_arrange_children":null}})",
      base + "} trailing",
      "",
      base + R"(,"username":"eve"})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write(config_path(), text);
    // One bad key rejects the whole record: the good username "ada" is not kept either.
    EXPECT_EQ(load_user_config(data_.located()), default_user_config());
  }
}

TEST_F(UserTest, ArrayFormNeedsTheFirstSixValues) {
  // Values are taken by position: username, display name, preferred language, native language,
  // timezone, communication style. The fourth may be null, but with only five values the style is
  // missing and the defaults are used.
  write(config_path(), R"(["ada","Ada","fr",null,"UTC","direct"])");
  EXPECT_EQ(load_user_config(data_.located()).username, "ada");
  write(config_path(), R"(["ada","Ada","fr",null,"UTC"])");
  EXPECT_EQ(load_user_config(data_.located()).username, "local-user");
}

TEST_F(UserTest, SaveWritesAll27KeysInOrderAndDropsUnknownOnes) {
  // Inserting at index 1 puts the extra keys right after the opening brace, giving
  // {"extra":1,"chat_app_shortcuts":[],"username":"ada" and so on.
  write(config_path(), std::string(kMinimal).insert(1, R"("extra":1,"chat_app_shortcuts":[],)"));
  UserConfig c = load_user_config(data_.located());
  ASSERT_TRUE(c.chat_app_shortcuts.has_value());
  // An empty list must stay different from an absent one, because an absent list means the default
  // shortcuts.
  EXPECT_TRUE(c.chat_app_shortcuts->empty());
  ASSERT_TRUE(save_user_config(data_.located(), c).has_value());
  const std::string text = read(config_path());
  EXPECT_NE(text.back(), '\n');
  // This JSON type keeps the keys in file order; the usual one sorts them, and the checks of the
  // first and last key would then say nothing about the file.
  const Json stored = Json::parse(text);
  ASSERT_EQ(stored.size(), 27u);
  EXPECT_EQ(stored.begin().key(), "username");
  EXPECT_EQ((--stored.end()).key(), "check_updates");
  EXPECT_FALSE(stored.contains("extra"));
  EXPECT_TRUE(stored["window_layout"].is_null());
  EXPECT_EQ(stored["chat_app_shortcuts"], Json::array());
  EXPECT_TRUE(text.starts_with("{\n  \"username\": \"")) << text;
}

TEST_F(UserTest, EncryptedWhileUnlockedAndDefaultWhileLocked) {
  write(config_path(), kMinimal);
  unlock();
  EXPECT_EQ(load_user_config(data_.located()).username, "ada");  // plain file read while unlocked
  // Loading the plain file and saving it while unlocked is what turns it into a sealed one.
  ASSERT_TRUE(save_user_config(data_.located(), load_user_config(data_.located())).has_value());
  EXPECT_TRUE(is_sealed(read(config_path())));
  EXPECT_EQ(load_user_config(data_.located()).username, "ada");
  lock();
  EXPECT_EQ(load_user_config(data_.located()).username, "local-user");
}

// The fault of the plain load-change-save: an unreadable stored file became the default record
// and was then saved over the user's settings.
TEST_F(UserTest, UpdatesNeverReplaceAFileTheyCouldNotRead) {
  write(config_path(), kMinimal);
  unlock();
  ASSERT_TRUE(save_user_config(data_.located(), load_user_config(data_.located())).has_value());
  const std::string sealed = read(config_path());
  lock();
  auto locked = set_preview_panel_enabled(false);
  ASSERT_FALSE(locked.has_value());
  // The setter reports the locked state, where a plain load would have returned the defaults
  // without a word.
  EXPECT_EQ(locked.error(), "Instance is locked — master key not available.");
  EXPECT_EQ(read(config_path()), sealed);

  // This is valid JSON but lacks required keys, so it cannot be read as a record; the setter must
  // fail and leave the text unchanged.
  write(config_path(), R"({"username":"ada"})");
  auto invalid = set_auth_preferences(AuthPreferences{});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(read(config_path()), R"({"username":"ada"})");
}

// Both threads rewrite the same file but change different fields. If loading, changing and saving
// were not one step, one thread could write back the other's older value.
TEST_F(UserTest, ConcurrentSettersBothTakeEffect) {
  write(config_path(), kMinimal);
  constexpr int kRounds = 20;
  std::thread a([&] {
    // The last round has i = 19, which is odd, so the panel ends up enabled; the other thread ends
    // with "left-19".
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(set_preview_panel_enabled(i % 2 == 1).has_value());
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) {
      WindowLayoutPrefs prefs;
      prefs.default_hub_snap = "left-" + std::to_string(i);
      ASSERT_TRUE(save_window_layout(prefs).has_value());
    }
  });
  a.join();
  b.join();
  const UserConfig c = load_user_config(data_.located());
  EXPECT_TRUE(c.preview_panel_enabled);
  ASSERT_TRUE(c.window_layout.has_value());
  EXPECT_EQ(c.window_layout->default_hub_snap, "left-" + std::to_string(kRounds - 1));
  EXPECT_EQ(c.username, "ada");
}

}  // namespace
}  // namespace quillmere::user
