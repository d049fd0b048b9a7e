#include "fsio/tree_ops.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "fsio/fault.h"
#include "fsio/file_io.h"

namespace quillmere::fsio {

namespace fs = std::filesystem;

namespace {

// Depth first: a folder's entries before the folder itself. Links are entries like files.
Status remove_entry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return fail(ec.message());
  if (st.type() == fs::file_type::directory) {
    fs::directory_iterator it(path, ec);
    if (ec) return fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (Status child = remove_entry(it->path()); !child) return child;
    }
    if (ec) return fail(ec.message());
  }
  if (Status fault = detail::check_fault(FaultPoint::kRemove, path); !fault) return fault;
  const int rc = st.type() == fs::file_type::directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0 && errno != ENOENT) return fail(std::strerror(errno));
  return {};
}

}  // namespace

Status remove_tree(const fs::path& path) {
  if (auto st = detail::check_alive(); !st) return st;
  if (Status st = remove_entry(path); !st) return st;
  detail::sync_parent(path);
  return {};
}

Status copy_file(const fs::path& from, const fs::path& to) {
  if (auto st = detail::check_alive(); !st) return st;
  Result<std::string> bytes = read_file(from);
  if (!bytes) return fail(bytes.error());
  return atomic_replace(to, *bytes);
}

Status rename_dir(const fs::path& from, const fs::path& to) {
  if (auto st = detail::check_alive(); !st) return st;
  auto failed = [](const std::string& why) { return fail(why); };
  if (auto st = detail::check_fault(FaultPoint::kBeforeRename, to); !st) return failed(st.error());
  if (::rename(from.c_str(), to.c_str()) != 0) return failed(std::strerror(errno));
  if (auto st = detail::check_fault(FaultPoint::kAfterRename, to); !st) return failed(st.error());
  detail::sync_parent(to);
  if (from.parent_path() != to.parent_path()) detail::sync_parent(from);
  return {};
}

Status remove_empty_folder(const fs::path& path) {
  if (auto st = detail::check_alive(); !st) return st;
  if (Status fault = detail::check_fault(FaultPoint::kRemove, path); !fault) return fault;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
  detail::sync_parent(path);
  return {};
}

std::optional<fs::path> first_link_below(const fs::path& root, const fs::path& path) {
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty()) return path;
  fs::path step = root;
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    if (part == "..") return path;
    step /= part;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(step, ec);
    if (st.type() == fs::file_type::not_found) return std::nullopt;
    if (fs::is_symlink(st)) return step;
  }
  return std::nullopt;
}

}  // namespace quillmere::fsio
