// The status snapshot: every git repository below a folder with its branch and changed files,
// for the page's folder panel. It never fails; what cannot be read makes the overview smaller.
//
// Discovery is a bounded depth-first walk: at most 32 repositories, folders down to four levels
// below the root (listed down to three), never through a symbolic link and never into folders
// that hold dependencies or build output. Each repository's probe (one `git status` with its
// branch header) is kept for 1.5 seconds in a process-wide cache, and so is the list of
// repositories a walk found below a folder, so the page may ask often; the probes a snapshot
// misses run side by side.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_tools/parse.h"

namespace quillmere::git_tools {

inline constexpr size_t kDiscoveryCap = 32;
inline constexpr std::chrono::milliseconds kSnapshotCacheWindow{1500};

// node_modules, target, build, dist, out, vendor, .gradle, .venv, venv, __pycache__ and .git,
// compared exactly.
bool is_skipped_discovery_dir(std::string_view name);

// The repository folders below `root` (root included), sorted name by name. Reaching the cap
// writes one line to standard error.
std::vector<std::filesystem::path> discover_git_repos(const std::filesystem::path& root);

// One repository's branch and changed files; a repository git cannot read gives "" and none.
RepoProbe probe_repo(const std::filesystem::path& dir);

// The probes of repositories, keyed by the repository's path text as the walk built it.
class SnapshotCache {
 public:
  using Clock = std::chrono::steady_clock;

  // The probe stored under `key` when it is younger than the window at `now`.
  std::optional<RepoProbe> lookup(const std::string& key, Clock::time_point now) const;
  // Stores (or replaces) the probe under `key`, stamped `taken`.
  void store(const std::string& key, RepoProbe probe, Clock::time_point taken);

  // The same for the repositories found below a snapshot folder (keyed by its text).
  std::optional<std::vector<std::filesystem::path>> lookup_walk(const std::string& root, Clock::time_point now) const;
  void store_walk(const std::string& root, std::vector<std::filesystem::path> repos, Clock::time_point taken);

 private:
  struct Entry {
    Clock::time_point taken;
    RepoProbe probe;
  };
  struct Walk {
    Clock::time_point taken;
    std::vector<std::filesystem::path> repos;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Walk> walks_;
};

// The process's cache, made on first use.
SnapshotCache& snapshot_cache();

// {"statuses": {path: state, ...} (keys in byte order, each prefixed with its repository's root
// and "/" unless that root is ""), "repos": [{"root", "branch", "dirty"}, ...]}. A `root` that is
// not an existing folder gives empty ones.
nlohmann::json git_status_snapshot(std::string_view root);
// The same against a given cache and clock (tests).
nlohmann::json git_status_snapshot(std::string_view root, SnapshotCache& cache,
                                           const std::function<SnapshotCache::Clock::time_point()>& now);

}  // namespace quillmere::git_tools
