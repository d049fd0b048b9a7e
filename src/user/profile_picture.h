// The user's profile picture: one image file user/USER/assets/profile_picture.<ext>, whose name the
// user configuration records. Pictures are plain files.
//
// A new picture is written to a temporary file and renamed over its name before the other known
// picture files are removed, so a failed save never leaves the user without a picture. Files of
// the data directory (copied as picture, or read as data URL) are confined to the data directory:
// absolute paths and ".." are refused, links are resolved and the result must lie inside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "layout/data_folders.h"
#include "app/reply.h"
#include "utils/result.h"

namespace quillmere::user {

std::filesystem::path user_assets_dir(const layout::DataDir& data);

// The first existing <dir>/<stem>.{png,jpg,jpeg,webp}.
std::optional<std::filesystem::path> find_profile_picture(const std::filesystem::path& dir, std::string_view stem);

// The lower-cased extension after the last dot of a file name (none for a name without a dot
// or whose only dot is its first character), "png" when there is none.
std::string source_extension(const std::filesystem::path& file);

// Opens the picker and returns; once the user chose a file, copies it in as the profile picture
// (on the call's async runtime) and answers with its name, or with null when the user cancelled.
void pick_profile_picture(app::Reply reply, const std::optional<std::string>& start_dir);
Result<std::string> save_profile_picture_data(const std::string& data_url);
Result<std::string> copy_instance_file_as_profile_picture(const std::string& relative_path);
Result<std::optional<std::string>> get_profile_picture_data_url();
Result<std::string> read_instance_file_data_url(const std::string& relative_path);

// <data>/<relative_path> with links resolved, when it exists and lies inside the data
// directory. Refuses absolute paths and ".." components (translated
// "errors.path.traversal_absolute"), and targets outside ("errors.path.outside_data").
// "File not found: {relative_path}" when nothing exists there.
Result<std::filesystem::path> confine_to_data_dir(const layout::DataDir& data,
                                                  const std::string& relative_path);

}  // namespace quillmere::user
