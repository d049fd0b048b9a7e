// Tying documents to files: correlation with the program's own pending opens, the folder scan
// (a guess), the workspace look-ups and the window-title reading behind rename following.
#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>

#include "app/log.h"
#include "layout/data_folders.h"
#include "office_bridge/session.h"
#include "office_bridge/session_internal.h"
#include "workspace_v1/registry.h"

namespace quillmere::office_bridge {

namespace fs = std::filesystem;

namespace {

// Lowers byte by byte, so titles and file names compare without regard to ASCII case. The cast
// matters: std::tolower is undefined for a negative char, which bytes of UTF-8 text can be.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// A scan's outcome and when it finished. An empty `path` is a remembered miss, so a title with no
// file does not cause a new walk on each request.
struct ScanEntry {
  std::optional<std::string> path;
  std::chrono::steady_clock::time_point at;
};

struct ScanCache {
  std::mutex mu;
  std::map<std::string, ScanEntry> entries;
};

// Allocated once and not destroyed, so a thread still running at exit can use the mutex.
ScanCache& scan_cache() {
  static auto* c = new ScanCache();
  return *c;
}

// The newest match so far. `set` tells "nothing found" from a match whose time is 0.
struct Best {
  bool set = false;
  std::int64_t mtime_ns = 0;
  fs::path path;
};

// Walks depth first and leaves the newest match in `best`, which the caller shares between roots.
// A folder that cannot be opened ends only its own branch.
void scan_dir_for_title(const fs::path& folder, const std::string& lowered, int depth, Best& best) {
  if (depth > 12) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code tec;
    // The entry's own status, not its target's: symbolic links are neither followed nor matched,
    // so a link loop cannot trap the walk.
    const auto status = it->symlink_status(tec);
    if (tec) continue;
    const std::string name = it->path().filename().string();
    if (fs::is_directory(status)) {
      if (!is_skipped_scan_dir(name)) scan_dir_for_title(it->path(), lowered, depth + 1, best);
    } else if (fs::is_regular_file(status)) {
      if (lower(name) != lowered) continue;
      struct stat st{};
      std::int64_t t = 0;
      if (::lstat(it->path().c_str(), &st) == 0) t = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
      // Strictly newer wins, so on equal times the first file met stays. A failed lstat counts as
      // time 0.
      if (!best.set || t > best.mtime_ns) best = {true, t, it->path()};
    }
  }
}

// Whether `inner` lies at or below `folder`, component by component.
std::optional<fs::path> strip_prefix(const fs::path& inner, const fs::path& folder) {
  // Comparing whole components keeps /a/bc out of /a/b, while /a/b/c/d under /a/b leaves c/d. The
  // test is on text alone: links and ".." are not resolved.
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *f) return std::nullopt;
  }
  fs::path rest;
  for (; i != inner.end(); ++i) rest /= *i;
  return rest;
}

// The registered folder holding `path` (longest folder text wins; later entries on a tie).
std::optional<std::pair<std::string, fs::path>> holder_of(const fs::path& path) {
  std::optional<std::pair<std::string, fs::path>> best;
  std::size_t best_len = 0;
  for (auto& [id, folder] : registry_roots()) {
    if (!strip_prefix(path, folder)) continue;
    const auto len = folder.native().size();
    // With /w and /w/sub registered, /w/sub/x.docx goes to /w/sub (6 characters against 2), so the
    // innermost workspace owns the file.
    if (!best || len >= best_len) {
      best = std::make_pair(id, folder);
      best_len = len;
    }
  }
  return best;
}

}  // namespace

namespace detail {
void clear_scan_cache() {
  std::lock_guard lock(scan_cache().mu);
  scan_cache().entries.clear();
}
}  // namespace detail

// Exact, case-sensitive names. The walk asks this for subfolders only, so a root that is itself
// called "build" is still scanned.
bool is_skipped_scan_dir(std::string_view name) {
  return name.starts_with('.') || name == "node_modules" || name == "target" || name == "dist" || name == "build";
}

std::optional<std::string> correlate(const std::string& title) {
  if (title.empty()) return std::nullopt;
  return detail::take_pending_open(lower(title));
}

std::optional<std::string> scan_roots_for_title(const std::vector<fs::path>& roots, const std::string& title) {
  if (title.empty() || roots.empty()) return std::nullopt;
  const std::string lowered = lower(title);
  Best best;
  // One `best` across the roots makes the newest file overall win, whichever root holds it.
  for (const auto& root : roots) scan_dir_for_title(root, lowered, 0, best);
  if (!best.set) return std::nullopt;
  return best.path.string();
}

std::optional<std::string> scan_workspace_for_title(const std::string& title) {
  if (title.empty()) return std::nullopt;
  const std::string key = lower(title);
  {
    // The lock covers just the look-up and, later, the store. Holding it during the walk would
    // block other titles; the price is that two callers may scan for the same title at once, and
    // the later store wins.
    std::lock_guard lock(scan_cache().mu);
    auto it = scan_cache().entries.find(key);
    if (it != scan_cache().entries.end() && std::chrono::steady_clock::now() - it->second.at <= std::chrono::seconds(30)) {
      return it->second.path;
    }
  }
  std::vector<fs::path> roots;
  for (auto& [_, folder] : registry_roots()) roots.push_back(folder);
  auto found = scan_roots_for_title(roots, title);
  if (found) app::log_info(app::kEngineTarget, "[OnlyOffice session] scan-resolved \"{}\" \u2192 {}", title, *found);
  std::lock_guard lock(scan_cache().mu);
  scan_cache().entries[key] = {found, std::chrono::steady_clock::now()};
  return found;
}

// Keeps the order of the recent list, which holder_of relies on for ties. Without a data folder
// the list is empty, so scans and look-ups find nothing.
std::vector<std::pair<std::string, fs::path>> registry_roots() {
  auto data = layout::DataDir::find();
  if (!data) return {};
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& e : workspace_v1::read_recent(*data)) {
    if (e.last_known_path.empty()) continue;
    out.emplace_back(e.workspace_id, fs::path(e.last_known_path));
  }
  return out;
}

// Looks up the parent folder, so a workspace's own folder does not count as lying in it. A bare
// file name or "/" gives none.
std::optional<std::string> workspace_for_path(const std::string& path) {
  const fs::path p(path);
  if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
  auto holder = holder_of(p.parent_path());
  if (!holder) return std::nullopt;
  return holder->first;
}

std::optional<std::string> relative_path_for(const std::string& path) {
  auto holder = holder_of(fs::path(path));
  if (!holder) return std::nullopt;
  // holder_of accepted this folder through the same strip_prefix call, so the result has a value
  // here. The workspace folder itself yields an empty string.
  return strip_prefix(fs::path(path), holder->second)->string();
}

// "Report.docx — ONLYOFFICE" gives "Report.docx". A title without the suffix, or with nothing
// before it, gives none.
std::optional<std::string> extract_window_basename(std::string_view title) {
  const std::string_view t = trim(title);
  if (!t.ends_with(kTitleSuffix)) return std::nullopt;
  std::string_view rest = t.substr(0, t.size() - kTitleSuffix.size());
  const auto e = rest.find_last_not_of(" \t\r\n\v\f");
  rest = e == std::string_view::npos ? std::string_view() : rest.substr(0, e + 1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> find_retitle_candidate(const std::map<std::string, DocMeta>& docs, const std::string& old_name,
                                                  const std::string& new_name) {
  const std::string o = lower(old_name), n = lower(new_name);
  // If a document already bears the new name, the window more likely switched to it than was
  // renamed. This also rejects a rename that changes only ASCII case.
  for (const auto& [_, m] : docs) {
    if (lower(m.title) == n) return std::nullopt;
  }
  std::optional<std::string> found;
  for (const auto& [id, m] : docs) {
    if (lower(m.title) != o) continue;
    // Two documents with the old title cannot be told apart, so neither is chosen.
    if (found) return std::nullopt;
    found = id;
  }
  return found;
}

}  // namespace quillmere::office_bridge
