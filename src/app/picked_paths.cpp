/*
 * Keeps one process-wide set of picked paths behind a mutex. Picks are stored in canonical form
 * and compared as they stand, so a lookup matches reliably only when it passes a canonical path
 * too.
 */
#include "app/picked_paths.h"

#include <mutex>
#include <set>

namespace quillmere::app {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Compares whole components, so /a/bc is not under /a/b, while a path does count as under itself.
bool under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

void record_picked_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return;  // a save dialog's new file: nothing to read yet
  std::lock_guard lock(registry().mutex);
  registry().paths.insert(canonical);
}

bool is_picked_path(const std::filesystem::path& canonical) {
  std::lock_guard lock(registry().mutex);
  for (const auto& p : registry().paths) {
    if (canonical == p) return true;
    std::error_code ec;
    // A recorded path that is not a directory at lookup time matches only itself.
    if (std::filesystem::is_directory(p, ec) && under(canonical, p)) return true;
  }
  return false;
}

void clear_picked_paths() {
  std::lock_guard lock(registry().mutex);
  registry().paths.clear();
}

}  // namespace quillmere::app
