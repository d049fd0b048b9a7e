/*
 * Asks the disk through the error_code overloads of std::filesystem, so a failed query comes back
 * as false and not as an exception.
 */
#include "utils/path_probe.h"

namespace quillmere::utils {

namespace fs = std::filesystem;

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool exists_not_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_folder_not_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace quillmere::utils
