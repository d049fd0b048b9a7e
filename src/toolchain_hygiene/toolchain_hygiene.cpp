/*
 * Frees disk space by deleting old folders from the toolchain caches when the volume runs low, and
 * reports cache sizes and policy as JSON. A background thread calls sweep_once, waits and repeats.
 * A sweep probes the volume, measures the candidates, lets hygiene_plan choose the oldest and
 * removes them while holding the gate on shell runs. hygiene_plan works only on its arguments and
 * touches no disk, so choosing is separate from removing.
 */
#include "toolchain_hygiene/toolchain_hygiene.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "app/lanes.h"
#include "fsio/tree_ops.h"
#include "shell/runs.h"
#include "terminal/pty_registry.h"
#include "toolchain_env/toolchain_env.h"
#include "utils/log.h"

namespace quillmere::toolchain_hygiene {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::toolchain_hygiene";
constexpr std::uint64_t kMinFloor = 5368709120ULL;
// The 24 hours here and the 15 minutes below are also written out as text in hygiene_status, so
// they change together.
constexpr std::chrono::seconds kColdAge{86400};
constexpr std::chrono::seconds kPeriod{900};

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t sat_mul_div(std::uint64_t a, std::uint64_t mul, std::uint64_t div) {
  // Multiplies before dividing to keep precision; a product that would overflow is capped first,
  // so the result is then below the exact one. `mul` and `div` must not be 0.
  const std::uint64_t product = a > std::numeric_limits<std::uint64_t>::max() / mul ? std::numeric_limits<std::uint64_t>::max()
                                                                                    : a * mul;
  return product / div;
}

FileTime mtime_of(const struct stat& st) {
  return FileTime(std::chrono::seconds(st.st_mtim.tv_sec)) +
         std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// Only the starting path may be a link that is followed; links deeper down are not entered, so
// they cannot make the walk loop or count files outside the tree. The newest time comes from
// regular files alone, so a folder without any keeps the zero time and ranks as the coldest.
void walk(const fs::path& path, bool follow, std::uint64_t& bytes, FileTime& newest) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return;
  if (S_ISREG(st.st_mode)) {
    bytes = sat_add(bytes, static_cast<std::uint64_t>(st.st_size));
    newest = std::max(newest, mtime_of(st));
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;  // links met inside the tree, special files: 0 bytes
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) walk(it->path(), false, bytes, newest);
}

// An evictable folder that lies inside another one (go/pkg/mod inside go).
bool nested_in_another(std::string_view sub) {
  // The slash test keeps go-build from passing as a folder inside go.
  for (std::string_view other : toolchain_env::evictable_cache_subdirs())
    if (other != sub && sub.starts_with(other) && sub.size() > other.size() && sub[other.size()] == '/') return true;
  return false;
}

// The candidates: the folders directly inside each evictable folder. An entry that holds another
// evictable folder (go/pkg, above go/pkg/mod) is left to that folder's own entries, so no cache
// is counted or removed twice.
std::vector<HygieneEntry> collect_candidates(const fs::path& root) {
  std::vector<HygieneEntry> out;
  for (std::string_view sub : toolchain_env::evictable_cache_subdirs()) {
    const fs::path folder = root / sub;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code dir_ec;
      // Loose files directly in a cache folder are not candidates.
      if (!fs::is_directory(it->path(), dir_ec)) continue;
      const std::string rel = it->path().lexically_relative(root).generic_string();
      bool holds_cache = false;
      for (std::string_view other : toolchain_env::evictable_cache_subdirs())
        if (std::string_view(other).starts_with(rel + "/")) holds_cache = true;
      if (holds_cache) continue;
      auto [bytes, mtime] = dir_size_and_mtime(it->path());
      out.push_back({it->path(), mtime, bytes});
    }
  }
  return out;
}

struct Janitor {
  std::mutex mutex;
  app::ModuleThread thread{"toolchain-janitor"};
};

Janitor& janitor() {
  // Never deleted, so no destructor runs on the thread object at program exit; ending the thread
  // is left to stop_janitor.
  static Janitor* j = new Janitor();
  return *j;
}

SweepVerdict idle(std::string reason) {
  SweepVerdict v;
  v.reason = std::move(reason);
  return v;
}

}  // namespace

// Five percent overtakes the 5 GiB minimum above 100 GiB: a 200 GiB volume keeps 10 GiB, a 50 GiB
// one keeps 5 GiB.
std::uint64_t reserve_floor(std::uint64_t total_bytes) { return std::max(kMinFloor, sat_mul_div(total_bytes, 5, 100)); }

std::vector<fs::path> hygiene_plan(std::uint64_t free_bytes, std::uint64_t total_bytes,
                                   const std::vector<HygieneEntry>& candidates, FileTime now) {
  const std::uint64_t floor = reserve_floor(total_bytes);
  if (free_bytes >= floor) return {};
  // Aims 25 percent above the floor, so a small write afterwards does not trigger another sweep. A
  // floor of 10 GiB gives a target of 12.5 GiB: with 9 GiB free and cold entries of 2, 2 and 1
  // GiB, oldest first, the first two are planned (11, then 13).
  const std::uint64_t target = sat_mul_div(floor, 125, 100);
  std::vector<const HygieneEntry*> cold;
  for (const HygieneEntry& e : candidates)
    if (e.mtime <= now && now - e.mtime >= kColdAge) cold.push_back(&e);
  std::stable_sort(cold.begin(), cold.end(), [](const HygieneEntry* a, const HygieneEntry* b) { return a->mtime < b->mtime; });
  std::vector<fs::path> plan;
  std::uint64_t planned = 0;
  for (const HygieneEntry* e : cold) {
    if (sat_add(free_bytes, planned) >= target) break;
    planned = sat_add(planned, e->bytes);
    plan.push_back(e->path);
  }
  return plan;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> volume_space(const fs::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for privileged users, and both counts are in units of
  // f_frsize, not f_bsize.
  return std::pair{static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize,
                   static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize};
}

std::pair<std::uint64_t, FileTime> dir_size_and_mtime(const fs::path& path) {
  std::uint64_t bytes = 0;
  FileTime newest{};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, FileTime{}};
  walk(path, true, bytes, newest);
  return {bytes, newest};
}

std::optional<SweepVerdict> sweep_once(const VolumeProbe& volume) {
  std::optional<fs::path> root = toolchain_env::toolchain_cache_root();
  if (!root) return std::nullopt;
  // The hold taken here is a temporary released as soon as the test ends, so this only asks; the
  // removals take a lasting one below.
  auto busy = [] { return !shell::runs().try_hold().has_value() || terminal::pty_session_count() > 0; };
  if (busy()) return idle("skipped: a shell run is active");
  auto before = volume(*root);
  if (!before) return std::nullopt;
  const FileTime now = std::chrono::system_clock::now();
  std::vector<HygieneEntry> candidates = collect_candidates(*root);
  std::vector<fs::path> plan = hygiene_plan(before->first, before->second, candidates, now);
  if (plan.empty()) return idle("no pressure — the volume sits above the reserve floor");

  // The removals run with new runs and terminals held back; one that started while the caches
  // were measured puts the sweep off to the next round.
  std::optional<shell::GateHold> hold = shell::runs().try_hold();
  if (!hold || terminal::pty_session_count() > 0) return idle("skipped: a shell run is active");
  SweepVerdict v;
  v.evictions_attempted = true;
  for (const fs::path& p : plan) {
    // A folder that could not be removed is neither listed nor counted; the freed bytes are the
    // sizes measured earlier.
    if (!fsio::remove_tree(p)) continue;
    for (const HygieneEntry& e : candidates)
      if (e.path == p) v.bytes_freed = sat_add(v.bytes_freed, e.bytes);
    v.removed.push_back(p);
  }
  hold.reset();
  auto after = volume(*root);
  // Judged against the same 125 percent target as the plan, on the free space probed again; a
  // failed probe counts as not restored.
  v.restored = after && after->first >= sat_mul_div(reserve_floor(before->second), 125, 100);
  v.reason = v.restored ? "the sweep restored the headroom above the floor + hysteresis"
                        : "the cold entries could not restore the floor (the exempt tree's bulk or the hot set) — the "
                          "posture is on record, nothing hot was touched";
  return v;
}

std::optional<nlohmann::json> hygiene_status() {
  std::optional<fs::path> root = toolchain_env::toolchain_cache_root();
  if (!root) return std::nullopt;
  auto space = volume_space(*root);
  if (!space) return std::nullopt;
  std::uint64_t cache_bytes = 0;
  nlohmann::json subdirs = nlohmann::json::object();
  auto add = [&](std::string_view sub, bool evictable) {
    std::error_code ec;
    if (!fs::is_directory(*root / sub, ec)) return;
    const std::uint64_t bytes = dir_size_and_mtime(*root / sub).first;
    // A folder inside another listed one is shown, but its bytes are counted once.
    if (!nested_in_another(sub)) cache_bytes = sat_add(cache_bytes, bytes);
    subdirs[std::string(sub)] = {{"bytes", bytes}, {"evictable", evictable}};
  };
  for (std::string_view sub : toolchain_env::evictable_cache_subdirs()) add(sub, true);
  // Counted in cache_bytes though it is never evicted; android-user is not reported.
  add("android-sdk", false);
  return nlohmann::json{
      {"cache_bytes", cache_bytes},
      {"policy",
       {{"cadence", "every 15 minutes + one check at boot; never while a shell run is active"},
        {"eviction", "coldest-first (mtime older than 24h), rebuildable caches only — android-sdk is exempt"},
        {"reserve_floor_bytes", reserve_floor(space->second)},
        {"trigger", "free space below the reserve floor"}}},
      {"subdirs", subdirs},
      {"volume_free_bytes", space->first},
      {"volume_total_bytes", space->second}};
}

void start_janitor() {
  std::lock_guard lock(janitor().mutex);
  janitor().thread.start([](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      // The first check runs at once, before any wait. Rounds without a removal attempt are not
      // logged.
      if (auto v = sweep_once(); v && v->evictions_attempted) {
        utils::log_info(kTarget, "[543] toolchain hygiene sweep: {} entries evicted ({} bytes freed), restored: {} — {}",
                        v->removed.size(), v->bytes_freed, v->restored, v->reason);
      }
      std::unique_lock l(m);
      // The predicate is always false, so the wait ends only after the period or on a stop
      // request. A stop during a sweep takes effect once that sweep is done.
      cv.wait_for(l, stop, kPeriod, [] { return false; });
    }
  });
}

void stop_janitor() {
  // The thread's loop does not take this mutex, so holding it here cannot keep the thread from
  // ending.
  std::lock_guard lock(janitor().mutex);
  janitor().thread.stop();
}

}  // namespace quillmere::toolchain_hygiene
