/*
 * Checks the profile, which is stored in two places: its fields in the user configuration and its
 * text in a separate Markdown document. Saving trims the fields but keeps the document as sent,
 * and the password hash is left out of what is returned. The last test follows the document
 * through the unlocked and locked states.
 */
#include "user/profile.h"

#include <ctime>

#include <gtest/gtest.h>

#include "user/user_config.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

using test::UserTest;

// The text fields are padded on purpose so that a round trip shows the trimming; the document's
// leading spaces and newline must survive it.
SaveUserProfileInput form(std::string display_name, std::optional<std::string> native = std::nullopt) {
  SaveUserProfileInput in;
  in.config.display_name = std::move(display_name);
  in.config.preferred_language = " fr ";
  in.config.native_language = std::move(native);
  in.config.timezone = " Europe/Paris ";
  in.config.communication_style = " direct ";
  in.config.share_user_context_by_default = true;
  in.config.share_profile_default = false;
  in.profile_md = "  # Me\n";
  return in;
}

TEST_F(UserTest, ProfileRoundTripStoresTrimmedFieldsAndTheDocumentAsSent) {
  UserConfig stored = default_user_config();
  stored.username = "ada";
  // A hash has to be stored first, or its absence from the answers would prove nothing.
  stored.password_hash = "digest";
  ASSERT_TRUE(save_user_config(data_.located(), stored).has_value());

  auto empty = get_user_profile();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->profile_md, "");
  EXPECT_FALSE(empty->config.password_hash.has_value());

  // A native language of only blanks is stored as absent, not as an empty string.
  auto saved = save_user_profile(form("  Ada L. ", "   "));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->config.display_name, "Ada L.");
  EXPECT_FALSE(saved->config.password_hash.has_value());
  const UserConfig c = load_user_config(data_.located());
  EXPECT_EQ(c.username, "ada");
  EXPECT_EQ(c.preferred_language, "fr");
  EXPECT_FALSE(c.native_language.has_value());
  EXPECT_EQ(c.timezone, "Europe/Paris");
  EXPECT_EQ(c.communication_style, "direct");
  EXPECT_TRUE(c.share_user_context_by_default);
  EXPECT_FALSE(c.share_profile_default);
  EXPECT_EQ(c.updated_by, "desktop-ui");
  ASSERT_TRUE(c.updated_at.has_value());
  // The time is stored as text in Unix seconds; five seconds of difference allow for a slow run.
  EXPECT_NEAR(std::stoll(*c.updated_at), std::time(nullptr), 5);
  EXPECT_EQ(get_user_profile()->profile_md, "  # Me\n");
}

TEST_F(UserTest, BlankDisplayNameChangesNothing) {
  auto saved = save_user_profile(form(" \t "));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Display name cannot be empty.");
  // The name is checked before anything is written, so neither file appears.
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_FALSE(std::filesystem::exists(data_.data() / "user/USER/PROFILE_DEFAULT.md"));
}

TEST_F(UserTest, ProfileDocumentIsSealedWhileUnlockedAndUnreadableWhileLocked) {
  const auto md_path = data_.data() / "user/USER/PROFILE_DEFAULT.md";
  write(md_path, std::string("ok \xff end"));
  // The byte FF is not valid UTF-8 and is read as U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(get_user_profile()->profile_md, "ok \xEF\xBF\xBD end");

  unlock();
  auto saved = save_user_profile_md("secret notes");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->md_text, "secret notes");
  EXPECT_EQ(saved->updated_by, "onboarding-screen-5");
  EXPECT_TRUE(is_sealed(read(md_path)));
  EXPECT_FALSE(std::filesystem::exists(config_path()));  // the configuration is not touched
  EXPECT_EQ(get_user_profile()->profile_md, "secret notes");
  lock();
  auto locked = get_user_profile();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "File is encrypted but the vault is locked: " + md_path.string());
}

}  // namespace
}  // namespace quillmere::user
