/*
 * Replaces the configuration file's text while leaving a symbolic link at its path in place.
 * rewrite_config asks write_target for the real file, creates its folder, has fsio::atomic_replace
 * put the new text there, then sets the permission bits.
 */
#include "ssh_machine/config_file.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"

namespace quillmere::ssh_machine {

namespace fs = std::filesystem;

Result<fs::path> write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  // weakly_canonical follows the whole chain and accepts a missing tail, hence the separate
  // existence test.
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec || !fs::exists(target, ec)) {
    std::error_code rec;
    const fs::path named = fs::read_symlink(path, rec);
    return fail(fmt::format(
        "{} is a symbolic link to {}, which does not exist \u2014 nothing was written; create that file or replace "
        "the link",
        path.string(), rec ? std::string("?") : named.string()));
  }
  return target;
}

Status rewrite_config(const fs::path& path, std::string_view text) {
  if (!path.has_parent_path()) return fail(std::string("ssh config has no parent directory"));
  Result<fs::path> target = write_target(path);
  if (!target) return fail(target.error());
  const fs::path folder = target->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  mode_t mode = 0600;
  struct stat st {};
  // Read before the replacement, because the new file doesn't inherit the old one's bits.
  if (::stat(target->c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (Status written = fsio::atomic_replace(*target, text); !written) {
    // Depends on the wording of fsio's error text to tell the two failures apart.
    if (written.error().starts_with("Failed to rename")) return fail(fmt::format("ssh-config rename failed: {}", written.error()));
    return fail(fmt::format("ssh-config temp write failed: {}", written.error()));
  }
  ::chmod(target->c_str(), mode);
  return {};
}

}  // namespace quillmere::ssh_machine
