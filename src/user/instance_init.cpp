/*
 * Creates whatever is missing under the data directory and leaves the rest as it stands. The
 * command locates the directory and passes it to the worker, which makes the folders first and
 * then, holding the configuration's writer lock, saves a stamped default if the file is still
 * absent.
 */
#include "user/instance_init.h"

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "utils/api_response.h"
#include "user/file_lock.h"
#include "user/io_text.h"
#include "user/user_config.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::user {
namespace fs = std::filesystem;

namespace {

// Nothing at all at the path (a dangling link counts as something).
bool absent(const fs::path& path) {
  // The error code only keeps symlink_status from throwing. A path that cannot be examined has
  // another type than not_found, so it counts as present and is left alone.
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return status.type() == fs::file_type::not_found;
}

}  // namespace

Result<bool> initialize_instance_impl(const layout::DataDir& data) {
  // The parent stands before its children.
  for (const char* relative : {"user", "user/USER", "user/settings", "user/preferences"}) {
    const fs::path folder = data.path() / relative;
    if (!absent(folder)) continue;
    std::error_code ec;
    ec = fsio::create_private_dirs(folder);
    if (ec) return fail(fmt::format("Failed to create {}: {}", folder.string(), os_error_text(ec)));
  }
  const fs::path config_path = utils::user_config_path(data.path());
  // Under the file's writer lock, so a setter that creates the file meanwhile is not overwritten.
  FileUpdateLock lock(config_path);
  if (absent(config_path)) {
    UserConfig config = default_user_config();
    auto now = utils::now_unix_timestamp_string();
    // Failing here leaves no file behind, so a later run tries again.
    if (!now) return fail(now.error());
    config.updated_at = *now;
    config.updated_by = "initialize_instance";
    if (auto saved = save_user_config(data, config); !saved) return fail(saved.error());
  }
  return true;
}

Result<bool> initialize_instance() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return initialize_instance_impl(*data);
}

}  // namespace quillmere::user
