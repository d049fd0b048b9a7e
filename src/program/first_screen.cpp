#include "program/first_screen.h"

#include "crypto/auth_store.h"
#include "layout/data_folders.h"
#include "user/profile.h"
#include "user/session.h"

namespace quillmere::program {

std::optional<StartScreen> screen_known_at_start() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) return std::nullopt;  // the page's own questions fail in words then
  // The page takes its language from the profile, and keeps English when it cannot be read.
  auto profile = user::get_user_profile();
  std::string language = profile ? profile->config.preferred_language : "en";
  std::optional<crypto::AuthStore> account = crypto::read_auth(data->path());
  if (!account) return StartScreen{"first-run", std::move(language), ""};
  if (user::is_session_unlocked() || account->stay_logged_in_device_id) return std::nullopt;
  if (!account->onboarding_complete && account->onboarding_bridge_device_id) return std::nullopt;
  std::string name = account->first_name.value_or("");
  if (name.empty()) name = account->username.value_or("");
  if (name.empty()) return std::nullopt;
  return StartScreen{"lock", std::move(language), std::move(name)};
}

}  // namespace quillmere::program
