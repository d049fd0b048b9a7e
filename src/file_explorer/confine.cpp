/*
 * Resolves paths against the disk and compares them with the resolved data directory, so that
 * links and ".." are gone before the comparison. One check resolves the whole path where it
 * exists, the other only the parent, keeping the last name as given. Both locate the base anew on
 * each call and hold nothing open, so a result describes the disk at the time of the call.
 */
#include "file_explorer/confine.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "i18n/messages.h"
#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::file_explorer {

namespace fs = std::filesystem;

namespace {

// Any failure of stat counts as absence, including a link whose target is missing.
bool exists_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Whether `candidate` is `base` or below it, component by component ("/x/QuillmereData2" is not
// below "/x/QuillmereData").
bool is_within(const fs::path& candidate, const fs::path& base) {
  auto c = candidate.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++c) {
    if (b->empty()) continue;  // a trailing separator
    // A candidate that ends first lies above the base: "/x" against "/x/QuillmereData" runs out at
    // the last component.
    if (c == candidate.end() || *c != *b) return false;
  }
  return true;
}

Result<fs::path> canonical_base() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  std::error_code ec;
  fs::path base = fs::canonical(fs::absolute(data->path(), ec), ec);
  if (ec) return fail(fmt::format("Cannot canonicalize QuillmereData: {}", ec.message()));
  return base;
}

// The resolved parent of a path that is not resolved itself, and its last name.
Result<std::pair<fs::path, fs::path>> resolve_parent(const fs::path& path) {
  // The split is purely textual: a bare "notes.txt" has an empty parent and is refused below, not
  // looked up in the working directory.
  const fs::path parent = path.parent_path();
  if (!path.has_parent_path() && path.empty()) return fail(i18n::translate_message("errors.path.invalid"));
  if (parent.empty() || !exists_following(parent)) return fail(i18n::translate_message("errors.path.no_parent"));
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::absolute(parent, ec), ec);
  if (ec) return fail(fmt::format("Cannot canonicalize parent: {}", ec.message()));
  const fs::path name = path.filename();
  // The caller may check the parent alone, so a last name of ".." would lead back out of a folder
  // that had passed.
  if (name.empty() || name == "." || name == "..") return fail(std::string("No filename"));
  return std::pair{resolved, name};
}

}  // namespace

std::string path_text(const fs::path& path) { return utils::utf8_lossy(path.native()); }

Result<fs::path> verify_under_quillmere(const fs::path& path) {
  auto base = canonical_base();
  if (!base) return base;
  fs::path candidate;
  // An existing path is resolved in full, so a link inside the data directory that points outside
  // it is judged by its target.
  if (!path.empty() && exists_following(path)) {
    std::error_code ec;
    candidate = fs::canonical(fs::absolute(path, ec), ec);
    if (ec) return fail(fmt::format("Cannot canonicalize path: {}", ec.message()));
  } else {
    auto parts = resolve_parent(path);
    if (!parts) return fail(parts.error());
    candidate = parts->first / parts->second;
  }
  if (!is_within(candidate, *base)) return fail(i18n::translate_message("errors.path.outside_data"));
  return candidate;
}

Result<fs::path> verify_entry_under_quillmere(const fs::path& path) {
  auto base = canonical_base();
  if (!base) return base;
  // "folder/" names the folder itself.
  const fs::path entry = (!path.empty() && path.filename().empty()) ? path.parent_path() : path;
  auto parts = resolve_parent(entry);
  if (!parts) return fail(parts.error());
  // Testing the parent also rules out the data directory itself: for "/x/QuillmereData" the parent
  // is "/x", which is not within the base.
  if (!is_within(parts->first, *base)) return fail(i18n::translate_message("errors.path.outside_data"));
  return parts->first / parts->second;
}

}  // namespace quillmere::file_explorer
