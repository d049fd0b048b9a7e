/*
 * Builds a sorted list of matching files below a root. catalog_blocking checks the root,
 * normalizes the wanted extensions, lets walk recurse through the folders and then sorts what was
 * found. One output vector is shared by the whole recursion, so the entry limit holds for the full
 * tree. Sorting comes after the limit: in a larger tree, directory order decides which files are
 * kept.
 */
#include "workspace_v1/file_catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::workspace_v1 {

namespace {

// Applied to folders below the root, not to the root itself or to files, so a root named "build"
// is walked and ".notes.md" can be listed. The names are matched exactly: "Build" is not skipped.
bool is_skipped_folder(const std::string& name) {
  return name.starts_with('.') || name == "node_modules" || name == "target" || name == "dist" || name == "build";
}

// Text after the last '.', none when there is no dot or the only dot starts the name.
std::optional<std::string> extension_of(const std::string& name) {
  // "a.tar.gz" gives "gz" and ".env" gives none. "name." gives an empty text, which matches
  // nothing because the wanted list holds no empty entries.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 > name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

uint64_t modified_ms_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  if (st.st_mtim.tv_sec < 0) return 0;
  // Whole seconds and nanoseconds are joined as milliseconds: 5 s and 250000000 ns give 5250.
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

void walk(const fs::path& folder, const fs::path& root, const std::vector<std::string>& exts, int depth,
          std::vector<CatalogEntry>& out) {
  // The root has depth 0, so a folder 12 levels down is still read and one at 13 is not.
  if (depth > kCatalogMaxDepth || out.size() >= kCatalogMaxEntries) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened is passed over, and the rest of the tree is still listed.
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (out.size() >= kCatalogMaxEntries) break;
    const fs::directory_entry& entry = *it;
    std::error_code tec;
    // The status of the link itself is taken, so a link is neither folder nor regular file below
    // and is dropped. This also keeps a link to a parent folder from causing a loop.
    fs::file_status st = entry.symlink_status(tec);
    if (tec) continue;
    const std::string name = entry.path().filename().native();
    if (fs::is_directory(st)) {
      if (is_skipped_folder(name)) continue;
      walk(entry.path(), root, exts, depth + 1, out);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    auto ext = extension_of(name);
    if (!ext) continue;
    // The wanted list is already lower-cased, so "README.MD" is found by "md".
    std::string lower = unicode_lowercase(*ext);
    if (std::find(exts.begin(), exts.end(), lower) == exts.end()) continue;
    if (!path_starts_with(entry.path(), root)) continue;
    fs::path rel = entry.path().lexically_relative(root);
    if (rel.empty()) continue;
    CatalogEntry e;
    e.path = utils::utf8_lossy(entry.path().native());
    e.name = utils::utf8_lossy(name);
    e.relative_path = utils::utf8_lossy(rel.native());
    e.ext = lower;
    e.modified_ms = modified_ms_of(entry.path());
    out.push_back(std::move(e));
  }
}

}  // namespace

// " .MD " becomes "md" and "..." is dropped. An inner dot stays, so "tar.gz" matches no file,
// since extension_of returns only the text after the last dot. Duplicates are kept but do not list
// a file twice.
std::vector<std::string> normalize_catalog_extensions(const std::vector<std::string>& exts) {
  std::vector<std::string> out;
  for (const auto& raw : exts) {
    std::string_view v = utils::trim_whitespace(raw);
    while (!v.empty() && v.front() == '.') v.remove_prefix(1);
    if (v.empty()) continue;
    out.push_back(unicode_lowercase(v));
  }
  return out;
}

Result<std::vector<CatalogEntry>> catalog_blocking(std::string_view root_text, const std::vector<std::string>& exts) {
  fs::path root{std::string(root_text)};
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("workspace root not found: " + std::string(root_text));
  auto wanted = normalize_catalog_extensions(exts);
  std::vector<CatalogEntry> out;
  if (wanted.empty()) return out;
  walk(root, root, wanted, 0, out);
  // Each key is lower-cased once and carries the entry's index, so the sort moves small pairs
  // instead of whole entries. Paths that differ only in case keep the order of the walk.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(unicode_lowercase(out[i].relative_path), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CatalogEntry> sorted;
  sorted.reserve(out.size());
  // Moving out of the old vector works because each index occurs exactly once.
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

nlohmann::ordered_json to_json(const CatalogEntry& e) {
  return nlohmann::ordered_json{{"path", e.path},
                                {"name", e.name},
                                {"relative_path", e.relative_path},
                                {"ext", e.ext},
                                {"modified_ms", e.modified_ms}};
}

}  // namespace quillmere::workspace_v1
