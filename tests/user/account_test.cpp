// The account life cycle at the level of the module's functions: onboarding, login and logout,
// stay logged in, password change (also interrupted) and the faults the plain flow had.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program/wiring.h"
#include "crypto/auth_store.h"
#include "crypto/encrypted_file.h"
#include "crypto/key_cache.h"
#include "crypto/keyring.h"
#include "fsio/fault.h"
#include "user/onboarding.h"
#include "user/password_change.h"
#include "user/preferences.h"
#include "user/session.h"
#include "user/stay_logged_in.h"
#include "user/user_config.h"
#include "user/wipe.h"
#include "workspace_v1/home.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class AccountTest : public test::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    keyring_ = std::make_shared<crypto::InMemoryKeyring>();
    crypto::set_default_keyring(keyring_);
    program::install_module_providers();
  }

  static CompleteOnboardingInput input(std::string username = "ada", std::optional<std::string> password = "pw-1") {
    CompleteOnboardingInput in;
    in.username = std::move(username);
    in.display_name = "Ada";
    in.password = std::move(password);
    return in;
  }

  // Onboards "ada" with "pw-1", finishes onboarding and stores a sealed personal file.
  void make_account() {
    auto made = complete_onboarding(input());
    ASSERT_TRUE(made.has_value()) << made.error();
    ASSERT_TRUE(finish_onboarding().has_value());
    ASSERT_TRUE(crypto::write_encrypted_file(note_path(), "my notes").has_value());
  }
  fs::path note_path() const { return data_.data() / "agents/ivra/notes.md"; }
  fs::path auth_file() const { return data_.data() / "user/settings/auth.json"; }

  std::shared_ptr<crypto::InMemoryKeyring> keyring_;
};

TEST_F(AccountTest, UserNameRules) {
  for (const char* good : {"abc", "a1-b2-c3", "abcdefghijklmnopqrstuvwxyz012345"})
    EXPECT_TRUE(is_valid_onboarding_username(good)) << good;
  for (const char* bad : {"ab", "abcdefghijklmnopqrstuvwxyz0123456", "-abc", "abc-", "a--b", "Abc", "a_b", "a b", ""})
    EXPECT_FALSE(is_valid_onboarding_username(bad)) << bad;
}

TEST_F(AccountTest, OnboardingValidatesBeforeWriting) {
  auto in = input("Bad Name");
  in.display_name = "  ";
  EXPECT_EQ(complete_onboarding(in).error(),
            "Invalid username. Must be 3-32 chars, lowercase letters, numbers, and single hyphens only.");
  EXPECT_EQ(complete_onboarding(input()).has_value(), true);
  auto again = complete_onboarding(input());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Username already set. Cannot change after onboarding.");
  in = input("eve");
  in.display_name = " ";
  EXPECT_EQ(complete_onboarding(in).error(), "Display name cannot be empty.");
}

TEST_F(AccountTest, OnboardingCreatesTheAccountAndUnlocks) {
  auto in = input(" ada ");
  in.first_name = "";
  in.surname = "  ";
  in.preferred_language = " FR-ca ";
  in.home_add_system_agent = "veska";
  auto made = complete_onboarding(in);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_FALSE(made->config.password_hash.has_value());
  EXPECT_EQ(made->profile_md, "");
  EXPECT_EQ(made->config.username, "ada");
  EXPECT_FALSE(made->config.first_name.has_value());
  EXPECT_EQ(made->config.surname, "  ");
  EXPECT_EQ(made->config.preferred_language, "fr");
  EXPECT_EQ(made->config.home_add_system_agent, "veska");
  EXPECT_EQ(made->config.updated_by, "onboarding");

  EXPECT_TRUE(is_session_unlocked());
  EXPECT_TRUE(is_sealed(read(config_path())));
  EXPECT_FALSE(load_user_config(data_.located()).password_hash.has_value());  // no unsalted digest kept
  auto record = crypto::read_auth(data_.data());
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->onboarding_complete);
  EXPECT_TRUE(record->onboarding_bridge_device_id.has_value());
  EXPECT_EQ(record->username, "ada");
  EXPECT_FALSE(is_onboarding_complete().value());

  // Home exists in the home folder with the persona as member.
  const Json members = Json::parse(read(data_.home() / "Quillmere/.quillmere/members.json"));
  EXPECT_EQ(members["members"][0]["agentname"], "veska");

  // The bridge entry holds the key, so a restart inside the onboarding window can resume.
  lock();
  EXPECT_TRUE(crypto::unlock_with_cached_key(*crypto::global_vault(), data_.data(), *record->onboarding_bridge_device_id));
  EXPECT_TRUE(is_session_unlocked());

  ASSERT_TRUE(finish_onboarding().has_value());
  EXPECT_TRUE(is_onboarding_complete().value());
  EXPECT_FALSE(crypto::read_auth(data_.data())->onboarding_bridge_device_id.has_value());
  EXPECT_EQ(keyring_->size(), 0u);
  const std::string before = read(auth_file());
  ASSERT_TRUE(finish_onboarding().has_value());
  EXPECT_EQ(read(auth_file()), before);
  lock();
  EXPECT_FALSE(crypto::unlock_with_cached_key(*crypto::global_vault(), data_.data(), *record->onboarding_bridge_device_id));
}

// A failed account creation used to keep the new user name, so every retry was refused as a
// change of the name until the instance was wiped.
TEST_F(AccountTest, FailedAccountCreationCanBeTriedAgain) {
  {
    fsio::ScopedFault fault({fsio::FaultPoint::kBeforeRename, 0, "auth.json", false});
    auto failed = complete_onboarding(input());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_FALSE(is_account_created().value());
  EXPECT_EQ(load_user_config(data_.located()).username, "local-user");
  EXPECT_EQ(keyring_->size(), 0u);  // the bridge of the failed attempt is gone too

  auto made = complete_onboarding(input());
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->config.username, "ada");
  EXPECT_TRUE(is_account_created().value());
  EXPECT_EQ(keyring_->size(), 1u);

  // A record that reached the disk although its write reported an error is kept with its name.
  ASSERT_TRUE(wipe_instance_sync(data_.located()).has_value());
  {
    fsio::ScopedFault fault({fsio::FaultPoint::kAfterRename, 0, "auth.json", false});
    ASSERT_FALSE(complete_onboarding(input()).has_value());
  }
  EXPECT_TRUE(is_account_created().value());
  EXPECT_EQ(load_user_config(data_.located()).username, "ada");
}

TEST_F(AccountTest, OnboardingWithoutPasswordMakesNoAccount) {
  auto made = complete_onboarding(input("ada", std::nullopt));
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_FALSE(fs::exists(auth_file()));
  EXPECT_FALSE(is_session_unlocked());
  EXPECT_FALSE(is_sealed(read(config_path())));
  EXPECT_TRUE(fs::exists(data_.home() / "Quillmere/.quillmere/workspace.json"));
}

// A Home members file that cannot be read grants nothing and is kept as found: onboarding's
// persona is not added over it (it used to read as empty and be written again with the persona).
TEST_F(AccountTest, OnboardingKeepsAnUnreadableHomeMembersFile) {
  ASSERT_TRUE(workspace_v1::ensure_home_workspace_sync("ada", std::nullopt).has_value());
  const fs::path members = data_.home() / "Quillmere/.quillmere/members.json";
  write(members, R"({"version":1,"members":[{"agentname":"zed","access":)");
  auto in = input();
  in.home_add_system_agent = "ivra";
  ASSERT_TRUE(complete_onboarding(in).has_value());
  EXPECT_EQ(read(members), R"({"version":1,"members":[{"agentname":"zed","access":)");
}

TEST_F(AccountTest, FailingKeyringLeavesNoBridge) {
  keyring_->set_available(false);
  ASSERT_TRUE(complete_onboarding(input()).has_value());
  EXPECT_FALSE(crypto::read_auth(data_.data())->onboarding_bridge_device_id.has_value());
}

// With the vault locked the sealed configuration reads as the default record; onboarding used to
// pass its user-name check then and write a new auth.json, losing the instance.
TEST_F(AccountTest, ALockedInstanceCannotBeOnboardedAgain) {
  make_account();
  lock();
  const std::string auth_before = read(auth_file());
  const std::string config_before = read(config_path());
  auto again = complete_onboarding(input("eve", "other"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Username already set. Cannot change after onboarding.");
  EXPECT_EQ(read(auth_file()), auth_before);
  EXPECT_EQ(read(config_path()), config_before);
  EXPECT_TRUE(login("pw-1").value());
  EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");
}

TEST_F(AccountTest, LoginAndLogout) {
  make_account();
  EXPECT_EQ(get_login_info()->username, "ada");
  EXPECT_EQ(get_login_info()->first_name, "");

  auto prefill = logout();
  ASSERT_TRUE(prefill.has_value());
  EXPECT_EQ(prefill->username, "ada");
  EXPECT_FALSE(prefill->saved_password.has_value());  // stay-logged-in is off
  EXPECT_FALSE(is_session_unlocked());

  EXPECT_FALSE(login("wrong").value());
  EXPECT_FALSE(is_session_unlocked());
  EXPECT_TRUE(login("pw-1").value());
  EXPECT_TRUE(is_session_unlocked());
  EXPECT_FALSE(login("wrong").value());
  EXPECT_TRUE(is_session_unlocked());  // a wrong password changes nothing
  EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");

  ASSERT_TRUE(logout().has_value());
  auto twice = logout();
  ASSERT_TRUE(twice.has_value());
  EXPECT_FALSE(twice->saved_password.has_value());
}

TEST_F(AccountTest, WithoutAnAccount) {
  EXPECT_EQ(login("x").error(), "auth.json not found — onboarding not complete.");
  EXPECT_EQ(get_login_info().error(), "auth.json not found.");
  EXPECT_FALSE(is_account_created().value());
  EXPECT_FALSE(is_stay_logged_in_enabled().value());
  EXPECT_FALSE(try_stay_logged_in_unlock().value());
  EXPECT_EQ(set_stay_logged_in(true).error(), "auth.json not found.");
  EXPECT_EQ(finish_onboarding().error(), "auth.json not found — the account was never created.");
  auto prefill = logout();
  EXPECT_EQ(prefill->username, "");
  write(auth_file(), "not json");
  EXPECT_FALSE(is_account_created().value());
}

TEST_F(AccountTest, StayLoggedIn) {
  make_account();
  lock();
  EXPECT_EQ(set_stay_logged_in(true).error(), "Instance is locked — master key not available.");
  EXPECT_FALSE(is_stay_logged_in_enabled().value());

  ASSERT_TRUE(login("pw-1").value());
  ASSERT_TRUE(set_stay_logged_in(true).has_value());
  ASSERT_TRUE(set_stay_logged_in(true).has_value());  // a second id replaces the first
  EXPECT_EQ(keyring_->size(), 1u);
  EXPECT_TRUE(is_stay_logged_in_enabled().value());

  auto prefill = logout();
  EXPECT_EQ(prefill->saved_password, "pw-1");
  EXPECT_TRUE(try_stay_logged_in_unlock().value());
  EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");

  ASSERT_TRUE(set_stay_logged_in(false).has_value());
  EXPECT_EQ(keyring_->size(), 0u);
  lock();
  EXPECT_FALSE(try_stay_logged_in_unlock().value());
  ASSERT_TRUE(set_stay_logged_in(false).has_value());  // off when already off
}

// Switching on again when auth.json cannot be written keeps the record naming the old id; that
// id's keyring entry used to be deleted before the write, so a later start could not unlock.
TEST_F(AccountTest, AFailedSwitchOnKeepsTheWorkingEntry) {
  make_account();
  ASSERT_TRUE(set_stay_logged_in(true).has_value());
  const auto old_id = crypto::read_auth(data_.data())->stay_logged_in_device_id;
  {
    fsio::ScopedFault fault({fsio::FaultPoint::kBeforeRename, 0, "auth.json", false});
    ASSERT_FALSE(set_stay_logged_in(true).has_value());
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(crypto::read_auth(data_.data())->stay_logged_in_device_id, old_id);
  lock();
  ASSERT_TRUE(try_stay_logged_in_unlock().value());
  EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");
}

// A password change whose file replacement keeps failing after its commit: nobody logs in (by
// password or from the keyring) until the replacement is finished, then the new password opens
// everything.
TEST_F(AccountTest, UnfinishedPasswordChangeBlocksLoginUntilItIsFinished) {
  make_account();
  ASSERT_TRUE(set_stay_logged_in(true).has_value());
  {
    fsio::ScopedFault fault({fsio::FaultPoint::kBeforeRename, 0, "notes.md", false, true});
    ASSERT_FALSE(change_password("pw-1", "pw-2").has_value());
    EXPECT_FALSE(is_session_unlocked());
    for (const char* pw : {"pw-1", "pw-2"}) {
      auto in = login(pw);
      ASSERT_FALSE(in.has_value()) << pw;
      EXPECT_TRUE(in.error().starts_with("The last password change could not be finished: ")) << in.error();
    }
    EXPECT_FALSE(try_stay_logged_in_unlock().value_or(true));
    EXPECT_FALSE(is_session_unlocked());
  }
  EXPECT_FALSE(login("pw-1").value());
  EXPECT_TRUE(login("pw-2").value());
  EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");
}

TEST_F(AccountTest, PasswordChange) {
  make_account();
  ASSERT_TRUE(set_stay_logged_in(true).has_value());
  EXPECT_EQ(change_password("nope", "pw-2").error(), "Current password is incorrect.");
  lock();
  EXPECT_TRUE(login("pw-1").value());

  ASSERT_TRUE(change_password("pw-1", "pw-2").has_value());
  EXPECT_TRUE(is_session_unlocked());
  lock();
  EXPECT_FALSE(login("pw-1").value());
  EXPECT_TRUE(login("pw-2").value());
  EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");
  EXPECT_EQ(load_user_config(data_.located()).username, "ada");
  lock();
  EXPECT_TRUE(try_stay_logged_in_unlock().value());  // the keyring holds the new key
  EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");
}

// Settings saved while a password change re-keys the instance neither deadlock with it nor get
// lost or left under the old key.
TEST_F(AccountTest, SettersRunningDuringAPasswordChangeAreKept) {
  make_account();
  std::thread changer([] { ASSERT_TRUE(change_password("pw-1", "pw-2").has_value()); });
  std::thread setter([] {
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(save_chat_app_shortcuts({"app-" + std::to_string(i)}).has_value());
  });
  changer.join();
  setter.join();
  lock();
  ASSERT_TRUE(login("pw-2").value());
  EXPECT_EQ(load_user_config(data_.located()).chat_app_shortcuts, std::vector<std::string>{"app-29"});
}

// A login with the old password that overlaps a password change must not leave the vault holding
// the old key once the files are sealed under the new one: whatever is written next would be
// sealed under a key that no password derives any more. Logins are started at several points of
// the change, so that one of them reads the account before the re-key and unlocks after it.
TEST_F(AccountTest, ALoginOverlappingAPasswordChangeNeverInstallsTheOldKey) {
  make_account();
  lock();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(login("pw-1").value());
  const auto login_time = std::chrono::steady_clock::now() - began;

  for (double offset : {1.1, 1.3, 1.5, 1.7, 1.9}) {
    SCOPED_TRACE(offset);
    ASSERT_TRUE(wipe_instance_sync(data_.located()).has_value());
    make_account();
    std::thread changer([] { ASSERT_TRUE(change_password("pw-1", "pw-2").has_value()); });
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(login_time * offset));
    (void)login("pw-1");  // true or false, depending on which side of the change it falls
    changer.join();
    ASSERT_TRUE(is_session_unlocked());
    EXPECT_EQ(crypto::read_encrypted_file(note_path()).value_or("<unreadable>"), "my notes");
  }
}

TEST(HashPassword, IsTheHexSha256Digest) {
  EXPECT_EQ(hash_password(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_password("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A kill at any write step of the re-key leaves an instance that opens, whole, with one of the
// two passwords.
TEST_F(AccountTest, InterruptedPasswordChangeOpensWithOneOfTheTwoPasswords) {
  const fsio::FaultPoint points[] = {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync,
                                     fsio::FaultPoint::kBeforeRename, fsio::FaultPoint::kAfterRename};
  int interrupted = 0;
  for (auto point : points) {
    for (int skip : {0, 2, 4, 7}) {
      SCOPED_TRACE(::testing::Message() << "point " << static_cast<int>(point) << " skip " << skip);
      ASSERT_TRUE(wipe_instance_sync(data_.located()).has_value());
      make_account();
      bool fired = false;
      {
        fsio::ScopedFault fault({point, skip, "", true});
        (void)change_password("pw-1", "pw-2");
        fired = fault.fired();
      }
      if (fired) ++interrupted;
      // The restart: a new process finds the vault locked.
      lock();
      const bool old_opens = login("pw-1").value();
      const bool new_opens = !old_opens && login("pw-2").value();
      ASSERT_TRUE(old_opens || new_opens);
      EXPECT_EQ(crypto::read_encrypted_file(note_path()).value(), "my notes");
      EXPECT_EQ(load_user_config(data_.located()).username, "ada");
      lock();
    }
  }
  EXPECT_GE(interrupted, 12);
}

TEST_F(AccountTest, WipeEndsTheAccountAndItsKeyringEntries) {
  make_account();
  ASSERT_TRUE(set_stay_logged_in(true).has_value());
  ASSERT_TRUE(wipe_instance_sync(data_.located()).has_value());
  EXPECT_FALSE(is_session_unlocked());
  EXPECT_FALSE(is_account_created().value());
  EXPECT_EQ(keyring_->size(), 0u);
  EXPECT_FALSE(try_stay_logged_in_unlock().value());
  EXPECT_EQ(login("pw-1").error(), "auth.json not found — onboarding not complete.");
}

}  // namespace
}  // namespace quillmere::user
