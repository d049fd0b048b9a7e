/*
 * Lists one folder of the data directory and reports whether the instance's two main user files
 * exist. A requested path passes a check of its text, then a check that it is a folder, then
 * confinement after links are resolved, and only the resolved path is read. Entries are collected
 * with their sort keys, ordered, and moved into the listing.
 */
#include "user/instance_listing.h"

#include <algorithm>
#include <sys/stat.h>

#include <fmt/format.h>

#include "i18n/messages.h"
#include "user/io_text.h"
#include "user/profile.h"
#include "user/profile_picture.h"
#include "user/text_case.h"
#include "utils/utf8.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::user {
namespace fs = std::filesystem;



namespace {

// A NUL ends the name the system sees ("..\0" is ".." to it), so a path holding one is refused too.
bool climbs_out(const std::string& relative_path) {
  if (relative_path.starts_with('/') || relative_path.find('\0') != std::string::npos) return true;
  std::size_t start = 0;
  // Whole components are compared, so "a/../b" yields "a" and then ".." and is refused, while
  // "..." passes. After a trailing slash start equals the size, which substr still accepts and
  // answers with an empty part.
  while (start <= relative_path.size()) {
    const auto end = relative_path.find('/', start);
    const auto part = relative_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<DirectoryListing> list_instance_directory_in(const layout::DataDir& data, const std::string& relative_path) {
  if (climbs_out(relative_path)) return fail(i18n::translate_message("errors.path.traversal_absolute"));
  const fs::path joined = relative_path.empty() ? data.path() : data.path() / relative_path;
  DirectoryListing listing{relative_path, {}};
  std::error_code ec;
  // is_directory follows links. With the error code passed, a path that cannot be examined also
  // ends here as an empty listing instead of throwing.
  if (!fs::is_directory(joined, ec)) return listing;
  // Links inside the data directory are resolved, and whatever they lead to must lie inside it,
  // as for a file read: a planted link never lists a folder elsewhere.
  auto target = confine_to_data_dir(data, relative_path);
  if (!target) return fail(target.error());
  fs::directory_iterator it(*target, ec);
  if (ec) return fail("Failed to read dir: " + os_error_text(ec));
  struct Sorted {
    std::u32string key;  // the lower-cased name, made once rather than at every comparison
    DirectoryEntry entry;
  };
  std::vector<Sorted> sorted;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Dir entry error: " + os_error_text(ec));
    std::string name = utils::utf8_lossy(it->path().filename().native());
    if (name.starts_with('.')) continue;
    struct stat st{};
    // lstat describes a link itself, so its size is the link's own and not that of its target.
    if (::lstat(it->path().c_str(), &st) != 0) return fail("Metadata error: " + os_error_text(errno));
    // The key must be built before the next statement moves the name away.
    std::u32string key = unicode_lower(name);
    sorted.push_back({std::move(key), {std::move(name), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)}});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // this check tells a read error from the real end.
  if (ec) return fail("Dir entry error: " + os_error_text(ec));
  std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
    // Folders "b" and "A" with a file "a.txt" come out as A, b, a.txt.
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  listing.entries.reserve(sorted.size());
  for (auto& s : sorted) listing.entries.push_back(std::move(s.entry));
  return listing;
}

Result<DirectoryListing> list_instance_directory(const std::string& relative_path) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return list_instance_directory_in(*data, relative_path);
}

Result<InstanceDataSummary> get_instance_data_summary() {
  auto data = layout::DataDir::locate(kDataDirNotFoundProfile);
  if (!data) return fail(data.error());
  std::error_code ec;
  InstanceDataSummary summary;
  summary.quillmere_data_dir = display_path(data->path());
  // The error code is not looked at: a file whose existence cannot be determined is reported as
  // missing.
  summary.has_profile_md = fs::exists(utils::user_profile_md_path(data->path()), ec);
  summary.has_user_config = fs::exists(utils::user_config_path(data->path()), ec);
  return summary;
}

}  // namespace quillmere::user
