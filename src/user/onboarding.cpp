/*
 * Turns the user's input into a saved configuration, then an account record, then an unlocked
 * vault, in that order, because each step builds on the one before. Failures before the record is
 * written go through a rollback; once it is written, later steps only log theirs. The quick
 * settings edit the same configuration, and finishing edits the same account record under the lock
 * that creation takes. The two completion queries read that record's flag.
 */
#include "user/onboarding.h"

#include <spdlog/spdlog.h>

#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/password.h"
#include "crypto/secret_commands.h"
#include "crypto/vault.h"
#include "user/file_lock.h"
#include "i18n/messages.h"
#include "user/home_workspace.h"
#include "user/session.h"
#include "utils/api_response.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::user {
namespace fs = std::filesystem;

// One flag carries the hyphen rule through the loop: "a-b" sets it at the hyphen and clears it at
// "b", while "a--b" is refused at the second hyphen.
bool is_valid_onboarding_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  bool previous_hyphen = true;  // a leading hyphen is refused like a doubled one
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '-') {
      if (previous_hyphen) return false;
      previous_hyphen = true;
    } else if (alnum) {
      previous_hyphen = false;
    } else {
      return false;
    }
  }
  // The flag is still set when the name ends in a hyphen, so "ab-" gets through the loop and is
  // refused here.
  return !previous_hyphen;
}

namespace {

// Used for the reply of a finished onboarding, where an unreadable profile text must not turn
// success into failure.
std::string profile_md_or_empty(const layout::DataDir& data) {
  auto md = read_profile_md(data);
  return md ? *md : std::string();
}

}  // namespace

// Input is checked before anything on disk is touched. The names are used in trimmed form
// throughout, but the password is taken exactly as typed.
Result<UserProfileRead> complete_onboarding(const CompleteOnboardingInput& input) {
  const std::string username(utils::trim_whitespace(input.username));
  const std::string display_name(utils::trim_whitespace(input.display_name));
  if (!is_valid_onboarding_username(username)) return fail(i18n::translate_message("errors.auth.username_invalid"));
  if (display_name.empty()) return fail(i18n::translate_message("errors.auth.display_name_empty"));
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  // An existing account is never replaced, whatever the configuration reads as.
  if (crypto::account_exists(data->path())) return fail(i18n::translate_message("errors.auth.username_immutable"));

  // A missing and an empty password are treated alike: the configuration and the Home workspace
  // are still set up, but no account record, master key or bridge is made.
  const bool has_password = input.password && !input.password->empty();
  UserConfig before;  // the stored record, put back when the account cannot be created
  auto saved = update_user_config(*data, [&](UserConfig& c) -> Status {
    // An empty name or "local-user" marks a configuration nobody has claimed yet. The test sits
    // inside the update so that it judges the same record that is about to be changed.
    if (!c.username.empty() && c.username != "local-user")
      return fail(i18n::translate_message("errors.auth.username_immutable"));
    // Must be copied ahead of the assignments below, or the rollback would restore the new values.
    before = c;
    auto now = utils::now_unix_timestamp_string();
    if (!now) return fail(now.error());
    c.username = username;
    c.display_name = display_name;
    // Reset first, so that a name left in the stored record does not survive when the input gives
    // none. Language and time zone below work the other way: a blank input keeps the stored value.
    c.first_name.reset();
    if (input.first_name && !input.first_name->empty()) c.first_name = input.first_name;
    c.surname.reset();
    if (input.surname && !input.surname->empty()) c.surname = input.surname;
    // No unsalted digest of the password is ever kept; auth.json holds the one verifier.
    c.password_hash.reset();
    c.updated_at = *now;
    c.updated_by = "onboarding";
    // Anything other than "veska", including no choice, is stored as "ivra". The membership step
    // near the end tests the raw input instead, so no choice adds no one.
    c.home_add_system_agent = input.home_add_system_agent == "veska" ? "veska" : "ivra";
    c.home_is_default_workspace = input.home_is_default_workspace;
    if (input.preferred_language) {
      const std::string lang = utils::ascii_lowercase(utils::trim_whitespace(*input.preferred_language));
      if (!lang.empty()) c.preferred_language = i18n::coerce_supported_language(lang);
    }
    if (input.native_language) {
      const std::string native(utils::trim_whitespace(*input.native_language));
      if (!native.empty()) c.native_language = native;
    }
    if (input.timezone) {
      const std::string tz(utils::trim_whitespace(*input.timezone));
      if (!tz.empty()) c.timezone = tz;
    }
    return {};
  });
  if (!saved) return fail(saved.error());
  // This copy must stay equal to what was saved until the account record is written, because the
  // rollback compares the file with it.
  UserConfig config = std::move(*saved);

  if (has_password) {
    // Until the account record is written, a failure undoes the configuration save (when no one
    // changed the file since) and the bridge, so that onboarding can simply be tried again
    // instead of refusing the chosen name for good. A record that reached the disk although its
    // write reported an error is an account: then nothing is undone.
    std::optional<std::string> bridge_id;
    const auto undo = [&](std::string error) -> Result<UserProfileRead> {
      if (crypto::account_exists(data->path())) return fail(std::move(error));
      if (bridge_id) (void)crypto::clear_cached_master_key(*bridge_id);
      FileUpdateLock lock(utils::user_config_path(data->path()));
      // Comparison and restore happen under one lock, so no other writer that takes it can slip in
      // between. A configuration that cannot be read back is left as it is.
      if (auto current = load_user_config_for_update(*data); current && *current == config)
        (void)save_user_config(*data, before);
      return fail(std::move(error));
    };
    // The password serves twice: its hash lets a later login be checked, and the key derived from
    // it with this salt becomes the master key. The salt goes into the record, since the same key
    // could not be derived again without it.
    const crypto::Salt salt = crypto::random_salt();
    // The crypto qualifier matters: this namespace declares its own hash_password, which is an
    // unsalted SHA-256 digest.
    auto phc = crypto::hash_password(*input.password);
    if (!phc) return undo("Failed to hash password: " + phc.error());
    auto key = crypto::derive_master_key(*input.password, salt);
    if (!key) return undo("Failed to derive master key: " + key.error());

    // Set before the caching attempt and cleared if that fails, so the record names a bridge only
    // when the key was cached, and the rollback clears only such an entry.
    bridge_id = crypto::generate_device_id();
    if (auto cached = crypto::remember_master_key_for_device(data->path(), key->view(), *bridge_id)) {
      spdlog::info("[QUICKSPEC_628] onboarding bridge armed (the keyring holds the master key for the onboarding window only)");
    } else {
      spdlog::warn("QUICKSPEC_628: onboarding bridge NOT armed (keyring cache failed, the resumed flow degrades to the hub-locked fallback): {}",
                   cached.error());
      bridge_id.reset();
    }

    crypto::AuthStore record;
    record.version = 1;
    record.password_hash = std::move(*phc);
    record.key_salt = crypto::encode_salt(salt);
    // Stays false until finish_onboarding, which keeps "the account exists" apart from "the flow
    // is done".
    record.onboarding_complete = false;
    record.onboarding_bridge_device_id = bridge_id;
    record.username = username;
    record.first_name = config.first_name;
    {
      FileUpdateLock lock(crypto::auth_path(data->path()));
      // The check at the top ran without this lock, so another run may have created the account
      // since. Testing again here makes check and write one step for writers that take the lock.
      if (crypto::account_exists(data->path())) return fail(i18n::translate_message("errors.auth.username_immutable"));
      // The rollback runs with the account lock still held and then takes the configuration lock.
      // Code that needs both must take them in this order, or two threads could wait on each
      // other.
      if (auto written = crypto::write_auth(data->path(), record); !written) return undo(written.error());
    }

    // The account exists from here on and a retry would be refused, so problems are logged and not
    // returned. The vault is unlocked before the secret is stored and the configuration saved
    // again, and the key is moved away, so it must not be used afterwards.
    if (auto vault = crypto::global_vault()) {
      vault->unlock(std::move(*key));
      if (auto stored = crypto::account_set_secret_sync(kSavedPasswordSecret, *input.password); !stored)
        spdlog::warn("Failed to store saved password: {}", stored.error());
      // Written again now that the vault is unlocked, so the configuration is encrypted at rest.
      if (auto resaved = update_user_config(*data, [](UserConfig&) -> Status { return {}; }))
        config = std::move(*resaved);
      else
        spdlog::warn("Failed to re-save user_config.json encrypted: {}", resaved.error());
    } else {
      spdlog::warn("Global vault not initialized — cannot unlock master key during onboarding.");
    }
    // `key` is wiped by its destructor (or was moved into the vault).
  }

  if (auto home = ensure_home_workspace(config.username); !home)
    spdlog::warn("SPEC_344: ensure_home_workspace_sync failed: {}", home.error());

  if (input.home_add_system_agent == "ivra" || input.home_add_system_agent == "veska") {
    const std::string agent = config.home_add_system_agent.value_or("ivra");
    auto added = add_home_workspace_member(*data, agent);
    // A success holding false logs nothing; only a member really added is announced.
    if (!added) spdlog::warn("[SPEC_573-F] adding {} to the Home workspace failed: {}", agent, added.error());
    else if (*added) spdlog::info("[SPEC_573-F] {} added to the Home workspace (the onboarding choice)", agent);
  }

  return profile_read(std::move(config), profile_md_or_empty(*data));
}

// A missing or unreadable account record counts as not complete; only a data directory that cannot
// be found is an error.
Result<bool> is_onboarding_complete() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto record = crypto::read_auth(data->path());
  return record && record->onboarding_complete;
}

// Folds a missing data directory into false as well, for callers that need a plain answer.
bool is_onboarding_complete_on_disk() {
  auto data = utils::find_quillmere_data_dir();
  if (!data) return false;
  auto record = crypto::read_auth(*data);
  return record && record->onboarding_complete;
}

// The time zone is required, while a blank or absent language leaves the stored one in place.
Result<UserProfileRead> update_onboarding_quick_settings(const UpdateOnboardingQuickSettingsInput& input) {
  const std::string timezone(utils::trim_whitespace(input.timezone));
  if (timezone.empty()) return fail(i18n::translate_message("errors.auth.timezone_empty"));
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto saved = update_user_config(*data, [&](UserConfig& c) -> Status {
    c.timezone = timezone;
    if (input.preferred_language) {
      const std::string lang = utils::ascii_lowercase(utils::trim_whitespace(*input.preferred_language));
      if (!lang.empty()) c.preferred_language = lang;
    }
    if (input.native_language) {
      const std::string native(utils::trim_whitespace(*input.native_language));
      if (!native.empty()) c.native_language = native;
    }
    auto now = utils::now_unix_timestamp_string();
    if (!now) return fail(now.error());
    c.updated_at = *now;
    c.updated_by = "onboarding-screen-4";
    return {};
  });
  if (!saved) return fail(saved.error());
  auto md = read_profile_md(*data);
  // The settings are already saved at this point, so this error does not mean that nothing
  // changed.
  if (!md) return fail(md.error());
  return profile_read(std::move(*saved), std::move(*md));
}

// Can be repeated: with the flag set and no bridge id left it writes nothing, and a call that
// stopped after the first write is completed by the next one.
Status finish_onboarding() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  // Held over the read and both writes, so that no other holder's change is lost between them.
  FileUpdateLock lock(crypto::auth_path(data->path()));
  auto record = crypto::read_auth(data->path());
  if (!record) return fail("auth.json not found — the account was never created.");
  if (!record->onboarding_complete) {
    record->onboarding_complete = true;
    if (auto written = crypto::write_auth(data->path(), *record); !written) return fail(written.error());
    spdlog::info("[SPEC_616-F] onboarding sentinel flipped complete (the flow's real end)");
  }
  if (record->onboarding_bridge_device_id) {
    // The keyring entry is deleted while its id is still at hand; the id is what finds it.
    if (auto cleared = crypto::clear_cached_master_key(*record->onboarding_bridge_device_id); !cleared)
      spdlog::warn("QUICKSPEC_628: failed to delete the onboarding bridge keyring entry: {}", cleared.error());
    record->onboarding_bridge_device_id.reset();
    if (auto written = crypto::write_auth(data->path(), *record); !written) return fail(written.error());
    spdlog::info("[QUICKSPEC_628] onboarding bridge destroyed (the one-shot teardown)");
  }
  return {};
}

}  // namespace quillmere::user
