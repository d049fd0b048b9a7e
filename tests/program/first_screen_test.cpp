// The screen the main window is served with before its scripts run, read from the account's
// state: first run, the lock screen, or nothing where the page must ask (a key in the keyring, a
// resumed onboarding, an open vault).
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include "crypto/auth_store.h"
#include "crypto/vault.h"
#include "program/first_screen.h"
#include "support/temp_dir.h"
#include "user/instance_init.h"
#include "user/user_config.h"

namespace quillmere::program {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using quillmere::testing::TempDir;

crypto::AuthStore account(bool complete) {
  crypto::AuthStore auth;
  auth.password_hash = "x";
  auth.key_salt = "y";
  auth.onboarding_complete = complete;
  auth.username = "ada";
  return auth;
}

TEST(FirstScreen, ReadsTheScreenTheAccountOpensOnOrLeavesItToThePage) {
  auto vault = crypto::init_global_vault();
  vault->lock();
  struct Case {
    const char* name;
    std::optional<crypto::AuthStore> auth;
    std::optional<std::string> language;  // stored in the user configuration (sealed under the key)
    bool open;                            // the vault holds the key while the screen is read
    std::optional<StartScreen> want;
  };
  crypto::AuthStore named = account(true);
  named.first_name = "Ada";
  crypto::AuthStore stays = account(true);
  stays.stay_logged_in_device_id = "dev-1";
  crypto::AuthStore resumed = account(false);
  resumed.onboarding_bridge_device_id = "dev-2";
  crypto::AuthStore nameless = account(true);
  nameless.username.reset();
  const Case cases[] = {
      {"no account", std::nullopt, std::nullopt, false, StartScreen{"first-run", "en", ""}},
      {"no account, German", std::nullopt, "de", true, StartScreen{"first-run", "de", ""}},
      // The page cannot read the sealed configuration before the login either: English.
      {"locked", account(true), "fr", false, StartScreen{"lock", "en", "ada"}},
      {"locked, first name", named, std::nullopt, false, StartScreen{"lock", "en", "Ada"}},
      {"onboarding without a bridge", account(false), std::nullopt, false, StartScreen{"lock", "en", "ada"}},
      {"stay logged in", stays, std::nullopt, false, std::nullopt},
      {"resumed onboarding", resumed, std::nullopt, false, std::nullopt},
      {"no name", nameless, std::nullopt, false, std::nullopt},
      // An open vault: the page asks (it may go on to the main frame).
      {"open", account(true), std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    if (c.auth) ASSERT_TRUE(crypto::write_auth(dir.data(), *c.auth));
    crypto::MasterKey key;
    RAND_bytes(key.data(), crypto::kKeySize);
    vault->unlock(std::move(key));
    if (c.language) {
      auto made = user::initialize_instance_impl(dir.located());
      ASSERT_TRUE(made) << made.error();
      user::UserConfig config = user::load_user_config(dir.located());
      config.preferred_language = *c.language;
      ASSERT_TRUE(user::save_user_config(dir.located(), config));
    }
    if (!c.open) vault->lock();
    std::optional<StartScreen> got = screen_known_at_start();
    vault->lock();
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->screen, c.want->screen) << c.name;
    EXPECT_EQ(got->language, c.want->language) << c.name;
    EXPECT_EQ(got->name, c.want->name) << c.name;
  }
}

TEST(FirstScreen, NoDataDirectoryLeavesItToThePage) {
  TempDir home;
  ScopedEnv data("QUILLMERE_DATA_DIR", std::nullopt);
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv xdg("XDG_DATA_HOME", (home.path() / "share").string());
  EXPECT_FALSE(screen_known_at_start());
}

}  // namespace
}  // namespace quillmere::program
