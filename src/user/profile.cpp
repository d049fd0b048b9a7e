/*
 * Serves the user's profile, which lives in two places: fields of the configuration and a separate
 * encrypted text file. Reads combine both into one reply, and the full save writes the
 * configuration first and the text second. The text can also be saved alone, without touching the
 * configuration.
 */
#include "user/profile.h"

#include <fmt/format.h>

#include "crypto/encrypted_file.h"
#include "utils/api_response.h"
#include "utils/utf8.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::user {
namespace fs = std::filesystem;



// Replies that carry the configuration should be built here, because this is where the password
// hash is taken out. The parameter is a copy, so the stored record is unaffected.
UserProfileRead profile_read(UserConfig config, std::string profile_md) {
  config.password_hash.reset();
  return UserProfileRead{std::move(config), std::move(profile_md)};
}

Result<std::string> read_profile_md(const layout::DataDir& data) {
  auto bytes = crypto::read_or_default_encrypted_file(utils::user_profile_md_path(data.path()), "");
  if (!bytes) return fail(bytes.error());
  // Bytes that are not valid UTF-8 are replaced, so damaged text still gives a readable profile.
  return utils::utf8_lossy(*bytes);
}

Result<UserProfileRead> get_user_profile() {
  auto data = layout::DataDir::locate(kDataDirNotFoundProfile);
  if (!data) return fail(data.error());
  UserConfig config = load_user_config(*data);
  auto md = read_profile_md(*data);
  if (!md) return fail(md.error());
  return profile_read(std::move(config), std::move(*md));
}

Result<UserProfileRead> save_user_profile(const SaveUserProfileInput& input) {
  const std::string display_name(utils::trim_whitespace(input.config.display_name));
  if (display_name.empty()) return fail("Display name cannot be empty.");
  auto data = layout::DataDir::locate(kDataDirNotFoundProfile);
  if (!data) return fail(data.error());
  // Copies only the listed fields. The user name and the other account fields in the input are
  // ignored, so a profile save cannot change them.
  auto saved = update_user_config(*data, [&](UserConfig& c) -> Status {
    c.display_name = display_name;
    c.preferred_language = std::string(utils::trim_whitespace(input.config.preferred_language));
    // Reset first, so a blank input clears the native language, whereas in the onboarding quick
    // settings a blank keeps it.
    c.native_language.reset();
    if (input.config.native_language) {
      std::string native(utils::trim_whitespace(*input.config.native_language));
      if (!native.empty()) c.native_language = std::move(native);
    }
    c.timezone = std::string(utils::trim_whitespace(input.config.timezone));
    c.communication_style = std::string(utils::trim_whitespace(input.config.communication_style));
    c.share_user_context_by_default = input.config.share_user_context_by_default;
    c.share_profile_default = input.config.share_profile_default;
    auto now = utils::now_unix_timestamp_string();
    if (!now) return fail(now.error());
    c.updated_at = *now;
    c.updated_by = "desktop-ui";
    return {};
  });
  if (!saved) return fail(saved.error());
  const fs::path md_path = utils::user_profile_md_path(data->path());
  // The configuration is already stored when this write fails, so the error covers the text alone.
  if (auto written = crypto::write_encrypted_file(md_path, input.profile_md); !written)
    return fail(fmt::format("Failed to write {}: {}", md_path.string(), written.error()));
  return profile_read(std::move(*saved), input.profile_md);
}

Result<IdentityMdRead> save_user_profile_md(const std::string& md_text) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  const fs::path md_path = utils::user_profile_md_path(data->path());
  if (auto written = crypto::write_encrypted_file(md_path, md_text); !written)
    return fail(fmt::format("Failed to write {}: {}", md_path.string(), written.error()));
  // Time and label go only into the reply. The clock is read after the write, so a failure here
  // leaves the new text in place.
  auto now = utils::now_unix_timestamp_string();
  if (!now) return fail(now.error());
  return IdentityMdRead{md_text, *now, std::string("onboarding-screen-5")};
}

}  // namespace quillmere::user
