// The user profile: the profile fields of the user configuration and the Markdown profile document
// user/USER/PROFILE_DEFAULT.md (personal data, written through the encrypted-file writer).
#pragma once

#include <filesystem>
#include <optional>
#include <string>


#include "layout/data_folders.h"
#include "user/user_config.h"
#include "utils/result.h"

namespace quillmere::user {

inline constexpr std::string_view kDataDirNotFoundProfile =
    "QuillmereData directory not found. Set QUILLMERE_DATA_DIR or create QuillmereData in the expected location.";

// The configuration (password_hash always null) with the profile document.
struct UserProfileRead {
  UserConfig config;
  std::string profile_md;
};

struct SaveUserProfileInput {
  SaveUserConfigInput config;
  std::string profile_md;
};

struct IdentityMdRead {
  std::string md_text;
  std::optional<std::string> updated_at;
  std::optional<std::string> updated_by;
};

// The profile document as text (lossy UTF-8); a missing file is empty. Errors are those of the
// encrypted-file reader ("File is encrypted but the vault is locked: {path}", ...).
Result<std::string> read_profile_md(const layout::DataDir& data);

// The configuration with its password hash blanked, with the profile document.
UserProfileRead profile_read(UserConfig config, std::string profile_md);

Result<UserProfileRead> get_user_profile();
Result<UserProfileRead> save_user_profile(const SaveUserProfileInput& input);
Result<IdentityMdRead> save_user_profile_md(const std::string& md_text);

}  // namespace quillmere::user
