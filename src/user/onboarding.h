// Account creation and the onboarding flow: complete_onboarding turns a fresh instance into the
// instance of one named user (configuration, account record, unlocked vault, Home workspace,
// persona), the quick settings of the later screens, and finish_onboarding, which flips the
// onboarding sentinel and destroys the onboarding bridge (the keyring entry that lets a restart
// inside the onboarding window unlock without the password).
//
// Onboarding never replaces an existing account: it refuses when auth.json exists or when the
// stored configuration cannot be read (a locked vault reads an encrypted file as unreadable).
// When the account record cannot be made, the configuration it saved is put back and the bridge
// removed, so that a second attempt is not refused as a change of the user name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "user/profile.h"
#include "utils/result.h"

namespace quillmere::user {

struct CompleteOnboardingInput {
  std::string username;
  std::string display_name;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> password;
  bool home_is_default_workspace = true;
  std::optional<std::string> home_add_system_agent;
  std::optional<std::string> preferred_language;
  std::optional<std::string> native_language;
  std::optional<std::string> timezone;
};

struct UpdateOnboardingQuickSettingsInput {
  std::string timezone;
  std::optional<std::string> preferred_language;
  std::optional<std::string> native_language;
};

// 3 to 32 bytes of lower-case ASCII letters and digits in groups joined by single hyphens.
bool is_valid_onboarding_username(std::string_view username);

Result<UserProfileRead> complete_onboarding(const CompleteOnboardingInput& input);
Result<bool> is_onboarding_complete();
bool is_onboarding_complete_on_disk();
Result<UserProfileRead> update_onboarding_quick_settings(const UpdateOnboardingQuickSettingsInput& input);
Status finish_onboarding();

}  // namespace quillmere::user
