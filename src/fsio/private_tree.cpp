#include "fsio/private_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace quillmere::fsio {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

// Drops the group and other bits of one entry (never through a link); the first error is kept.
void restrict_entry(const fs::path& path, std::optional<std::string>& first_error) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if ((st.st_mode & kOthers) == 0) return;
  const mode_t mode = S_ISDIR(st.st_mode) ? S_IRWXU : (st.st_mode & S_IRWXU);
  if (::chmod(path.c_str(), mode) != 0 && !first_error) {
    first_error = fmt::format("Failed to restrict {}: {}", path.string(), std::strerror(errno));
  }
}

}  // namespace

Status restrict_to_owner(const fs::path& path) {
  std::optional<std::string> error;
  restrict_entry(path, error);
  if (error) return fail(std::move(*error));
  return {};
}

Status restrict_tree_to_owner(const fs::path& root) {
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & kOthers) == 0) return {};
  std::optional<std::string> first_error;
  restrict_entry(root, first_error);
  std::error_code ec;
  // Folder links are not entered: the walk stays inside the tree.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    restrict_entry(it->path(), first_error);
  }
  if (first_error) return fail(std::move(*first_error));
  return {};
}

}  // namespace quillmere::fsio
