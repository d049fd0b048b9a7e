/*
 * Turns a folder into a JSON account of the git repositories below it, in three stages: a walk
 * finds the repositories, a git status of each is parsed into a probe, and the probes are merged
 * into one map from path to state. Walk and probes go through the cache first, so only what is
 * absent or stale costs disk or process work. The cache's mutex covers a single lookup or store,
 * not the work between them, so two simultaneous calls may both miss and do the same work; the
 * later store then wins.
 */
#include "git_tools/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "git_tools/runner.h"
#include "utils/utf8.h"

namespace quillmere::git_tools {

namespace fs = std::filesystem;

namespace {

constexpr int kListedDepth = 3;

const std::vector<std::string> kProbeArgs = {"status", "--porcelain=v1", "--branch", "--untracked-files=normal"};

// A run that could not be made and a non-zero exit both give an empty probe, so one unreadable
// repository stays in the list instead of failing the snapshot.
RepoProbe probe_from(const Result<GitOutput>& run) {
  if (!run || run->code != 0) return {};
  return parse_probe_status(run->out);
}

}  // namespace

bool is_skipped_discovery_dir(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {"node_modules", "target", "build", "dist",        "out", "vendor",
                                                  ".gradle",      ".venv",  "venv",  "__pycache__", ".git"};
  for (std::string_view skipped : kSkipped) {
    if (name == skipped) return true;
  }
  return false;
}

std::vector<fs::path> discover_git_repos(const fs::path& root) {
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, int>> stack = {{root, 0}};
  bool capped = false;
  while (!stack.empty()) {
    if (found.size() >= kDiscoveryCap) {
      capped = true;
      break;
    }
    // Moved out before the pop destroys the element; the pushes below may also reallocate the
    // stack, so a reference into it would not last.
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    // A .git folder, or a .git file of a linked work tree or a submodule, links followed.
    if (fs::exists(dir / ".git", ec)) found.push_back(dir);
    // Comes after the .git test on purpose: root/a/b/c/d has depth 4, so it can be recorded as a
    // repository, but its children are not looked at.
    if (depth > kListedDepth) continue;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // A link to a folder is not walked. The entry's own type (from the listing, no stat) decides.
      std::error_code entry_ec;
      if (it->is_symlink(entry_ec) || entry_ec || !it->is_directory(entry_ec) || entry_ec) continue;
      const std::string name = it->path().filename().string();
      // Only children are tested by name, so a root that is itself called "build" is still walked.
      if (is_skipped_discovery_dir(name)) continue;
      stack.emplace_back(it->path(), depth + 1);
    }
  }
  if (capped) {
    std::fprintf(stderr,
                 "[git_status_snapshot] discovery cap reached (%zu repos) \xE2\x80\x94 the surplus is unmarked (honest "
                 "truncation)\n",
                 kDiscoveryCap);
  }
  // Listing order is arbitrary. Paths compare part by part, so a repository comes before those
  // nested in it.
  std::sort(found.begin(), found.end());
  return found;
}

RepoProbe probe_repo(const fs::path& dir) { return probe_from(run_git_output(dir, kProbeArgs, {.top = dir, .stop = {}})); }

std::optional<RepoProbe> SnapshotCache::lookup(const std::string& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // An age of exactly 1500 ms is already stale. A stale entry stays in the map until a store under
  // its key replaces it.
  if (it == entries_.end() || now - it->second.taken >= kSnapshotCacheWindow) return std::nullopt;
  return it->second.probe;
}

void SnapshotCache::store(const std::string& key, RepoProbe probe, Clock::time_point taken) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, Entry{taken, std::move(probe)});
}

std::optional<std::vector<fs::path>> SnapshotCache::lookup_walk(const std::string& root, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = walks_.find(root);
  if (it == walks_.end() || now - it->second.taken >= kSnapshotCacheWindow) return std::nullopt;
  // A folder without repositories is a hit with an empty list, not a miss, so it is not walked
  // again within the window.
  return it->second.repos;
}

void SnapshotCache::store_walk(const std::string& root, std::vector<fs::path> repos, Clock::time_point taken) {
  std::lock_guard lock(mutex_);
  walks_.insert_or_assign(root, Walk{taken, std::move(repos)});
}

SnapshotCache& snapshot_cache() {
  // Never deleted, so no destructor runs at exit and a late call still finds a live cache.
  static SnapshotCache* cache = new SnapshotCache();
  return *cache;
}

nlohmann::json git_status_snapshot(std::string_view root) {
  return git_status_snapshot(root, snapshot_cache(), [] { return SnapshotCache::Clock::now(); });
}

nlohmann::json git_status_snapshot(std::string_view root_text, SnapshotCache& cache,
                                           const std::function<SnapshotCache::Clock::time_point()>& now) {
  nlohmann::json result = {{"statuses", nlohmann::json::object()},
                                   {"repos", nlohmann::json::array()}};
  const fs::path root{std::string(root_text)};
  std::error_code ec;
  if (root_text.empty() || !fs::is_directory(root, ec)) return result;

  const std::string root_key(root_text);
  std::optional<std::vector<fs::path>> walked = cache.lookup_walk(root_key, now());
  if (!walked) {
    walked = discover_git_repos(root);
    // Stamped after the walk, so a slow walk does not use up its own window.
    cache.store_walk(root_key, *walked, now());
  }
  const std::vector<fs::path>& repos = *walked;
  std::vector<std::optional<RepoProbe>> probes(repos.size());
  std::vector<std::string> keys;
  std::vector<GitJob> misses;
  // Runs parallel to misses: with three repositories and only the second cached, it holds {0, 2},
  // and runs[1] belongs to repos[2]. This relies on the batch answering in job order.
  std::vector<size_t> missed;
  for (size_t i = 0; i < repos.size(); ++i) {
    keys.push_back(utils::utf8_lossy(repos[i].native()));
    probes[i] = cache.lookup(keys[i], now());
    if (!probes[i]) {
      misses.push_back(GitJob{repos[i], kProbeArgs, repos[i]});
      missed.push_back(i);
    }
  }
  if (!misses.empty()) {
    auto runs = run_git_batch(misses);
    const auto taken = now();
    for (size_t k = 0; k < missed.size(); ++k) {
      probes[missed[k]] = probe_from(runs[k]);
      // Failed runs are stored too, as empty probes. After this loop each probe is set, which the
      // dereferences below need.
      cache.store(keys[missed[k]], *probes[missed[k]], taken);
    }
  }

  std::map<std::string, std::string> statuses;
  const std::string& prefix = root.native();
  for (size_t i = 0; i < repos.size(); ++i) {
    std::string repo_root;
    const std::string& path = repos[i].native();
    // With root "/w", "/w/a/b" leaves "/a/b" and then "a/b"; the root's own repository leaves "",
    // so its files get no prefix.
    if (path.starts_with(prefix)) {
      repo_root = utils::utf8_lossy(std::string_view(path).substr(prefix.size()));
      while (repo_root.starts_with('/')) repo_root.erase(0, 1);
      for (char& c : repo_root) {
        if (c == '\\') c = '/';
      }
    }
    for (const auto& [file, state] : probes[i]->files) {
      statuses.insert_or_assign(repo_root.empty() ? file : repo_root + "/" + file, state);
    }
    result["repos"].push_back(
        {{"root", repo_root}, {"branch", probes[i]->branch}, {"dirty", probes[i]->files.size()}});
  }
  for (auto& [key, state] : statuses) result["statuses"][key] = state;
  return result;
}

}  // namespace quillmere::git_tools
