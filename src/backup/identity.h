// The owner's identity block of a backup's manifest: the names of the account record and the user
// configuration, and a small picture. Never fails: what cannot be read is left out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "backup/manifest.h"
#include "layout/data_folders.h"

namespace quillmere::backup {

// None when the instance has no readable account record.
std::optional<BackupIdentity> collect_identity(const layout::DataDir& data_dir);

// The first of profile_picture.png, .jpg, .jpeg, .webp in user/USER/assets, scaled to fit within
// 128x128 (aspect kept, never enlarged), as "data:image/png;base64,..."; none on any failure.
std::optional<std::string> user_pfp_thumbnail(const layout::DataDir& data_dir);

}  // namespace quillmere::backup
