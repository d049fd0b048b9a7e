/*
 * Answers the catalogue from a cache file and a bundled file, and keeps the sync state and time
 * stamps that go with them. load_catalog_shared stats both files, asks the process-wide LoadMemo
 * for an answer with equal stamps, and otherwise parses, merges or rebuilds, writing the cache
 * when the answer is not simply what the cache held. The steady case, a readable cache not older
 * than the bundled copy, goes into the memo with a RowIndex, which row_index_of later finds by the
 * catalogue's address. Ages are compared as text, which works for stamps in the fixed-width form
 * of iso_from_unix_seconds.
 */
#include "model_catalog/catalog_store.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "utils/log.h"

namespace quillmere::model_catalog {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::model_catalog";

// What identifies one state of a file for the load memo.
struct FileStamp {
  // Stays false for a file that could not be statted, with the other fields at zero, so two stamps
  // of a missing file compare equal.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Follows symbolic links, since it uses stat and not lstat: replacing a link's target changes the
// stamp. Any stat failure, not just a missing file, gives the default stamp.
FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds are joined into one number, so 5 s and 7 ns becomes 5000000007; two
  // writes within one second can then still differ. The cast comes first so that the product is
  // computed in 64 bits.
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The last steady load of each cache path: both files as they were when it was read, and what it
// answered. Only loads that wrote nothing and took no time stamp are kept, so a hit answers
// exactly what a fresh load would.
class LoadMemo {
 public:
  struct Entry {
    FileStamp cache;
    std::string resource_path;
    FileStamp resource;
    std::shared_ptr<const ModelCatalog> catalog;
    std::shared_ptr<const RowIndex> index;
  };

  std::shared_ptr<const ModelCatalog> find(const std::string& cache_path, const FileStamp& cache,
                                           const std::string& resource_path, const FileStamp& resource) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(cache_path);
    if (it == entries_.end()) return nullptr;
    const Entry& e = it->second;
    // The map is keyed by cache path alone, so the resource path is compared too: the same data
    // directory loaded with another resource folder must miss. A later put for that cache path
    // then replaces this entry.
    if (e.cache == cache && e.resource_path == resource_path && e.resource == resource) return e.catalog;
    return nullptr;
  }
  void put(const std::string& cache_path, Entry entry) {
    std::lock_guard lock(mutex_);
    entries_[cache_path] = std::move(entry);
  }
  // Matches by object address, not by content. The entry's shared_ptr keeps its catalogue alive,
  // so no other catalogue can have the same address while the entry stands.
  std::shared_ptr<const RowIndex> index_of(const ModelCatalog* catalog) {
    std::lock_guard lock(mutex_);
    for (const auto& [path, e] : entries_)
      if (e.catalog.get() == catalog) return e.index;
    return nullptr;
  }
  void forget(const std::string& cache_path) {
    std::lock_guard lock(mutex_);
    entries_.erase(cache_path);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

LoadMemo& load_memo() {
  // Allocated once, on first use, and never deleted, so code that runs while static objects are
  // being destroyed can still reach it.
  static LoadMemo* memo = new LoadMemo();
  return *memo;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  // A path whose state cannot be told is treated as present, so that reading it reports why.
  return exists || (ec && ec != std::errc::no_such_file_or_directory);
}

// The prefixes tell a read failure from a parse failure in the message; parse_failed tells them
// apart in code. It is set only when parsing fails and is otherwise left untouched, so the caller
// must start it at false.
Result<ModelCatalog> read_catalog_file(const fs::path& path, std::string_view read_prefix,
                                       std::string_view parse_prefix, bool* parse_failed = nullptr) {
  auto text = fsio::read_file(path);
  if (!text) return fail(fmt::format("{}{}", read_prefix, text.error()));
  auto parsed = parse_catalog(*text);
  if (!parsed) {
    if (parse_failed) *parse_failed = true;
    return fail(fmt::format("{}{}", parse_prefix, parsed.error()));
  }
  return parsed;
}

// The resource copy wins: a cached row is appended only when its pair is absent there. With
// resource rows A, B and cached rows B, C the result is A, B, C, and B has the resource's values.
// Only models are taken from the cache; the rest of the answer is the resource's.
ModelCatalog merge_into_resource(ModelCatalog resource, const ModelCatalog& cache) {
  std::unordered_set<std::string> keys;
  keys.reserve(resource.models.size());
  for (const CatalogModel& m : resource.models) keys.insert(m.provider_id + ":" + m.model_id);
  for (const CatalogModel& m : cache.models)
    if (!keys.contains(m.provider_id + ":" + m.model_id)) resource.models.push_back(m);
  // Without a new stamp the saved result would keep the resource's own. As long as that stamp is
  // not ahead of the clock, the next load finds the cache no older than the resource copy and need
  // not merge again.
  resource.updated_at = now_iso();
  return resource;
}

std::shared_ptr<const ModelCatalog> share(ModelCatalog c) {
  return std::make_shared<const ModelCatalog>(std::move(c));
}

}  // namespace

fs::path catalog_cache_dir(const layout::DataDir& data_dir) { return data_dir / "system" / "catalog"; }
fs::path catalog_cache_path(const layout::DataDir& data_dir) { return catalog_cache_dir(data_dir) / "model_catalog.json"; }
fs::path sync_state_path(const layout::DataDir& data_dir) { return catalog_cache_dir(data_dir) / "sync_state.json"; }
fs::path bundled_catalog_path(const fs::path& resource_dir) {
  return resource_dir / "resources" / "catalog" / "model_catalog.json";
}

Result<std::shared_ptr<const ModelCatalog>> load_catalog_shared(const layout::DataDir& data_dir,
                                                                const fs::path& resource_dir) {
  const fs::path cache_path = catalog_cache_path(data_dir);
  const fs::path resource_path = bundled_catalog_path(resource_dir);
  const std::string cache_key = cache_path.string();
  // Stamps are taken before reading: a file that changes while it is read has a new stamp at the
  // next call, so a memo entry never outlives the content it was read from.
  const FileStamp cache_stamp = stamp_of(cache_path);
  const FileStamp resource_stamp = stamp_of(resource_path);
  // A stamp without a file identifies nothing, so the memo is asked only when the cache was
  // statted. A missing resource copy is no obstacle: its default stamp equals the stored one, and
  // the lookup can still hit.
  if (cache_stamp.exists) {
    if (auto hit = load_memo().find(cache_key, cache_stamp, resource_path.string(), resource_stamp)) return hit;
  }

  const bool cache_exists = path_exists(cache_path);
  const bool resource_exists = path_exists(resource_path);
  std::optional<ModelCatalog> cache;
  if (cache_exists) {
    bool torn = false;
    auto read = read_catalog_file(cache_path, "Read cached catalog: ", "Parse cached catalog: ", &torn);
    if (!read) {
      // torn is true only for a parse failure. A cache that could not be read at all may be
      // intact, so its error is returned and the file is not overwritten.
      if (!torn || !resource_exists) return std::unexpected(read.error());
      // A cache cut off by a crash or damaged on disk would fail every later load: rebuild it
      // from the resource copy when that one is sound.
      auto resource = read_catalog_file(resource_path, "Read bundled catalog: ", "Parse bundled: ");
      // The cache's error is reported, not the resource's, because the cache is what failed first.
      if (!resource) return std::unexpected(read.error());
      utils::log_warn(kLogTarget, "[catalog] cached catalogue {} is unreadable ({}); rebuilt from the bundled copy",
                      cache_path.string(), read.error());
      // Drops the answer that was read from earlier content of this file, which row_index_of could
      // otherwise still find.
      load_memo().forget(cache_key);
      (void)save_catalog_cache(data_dir, *resource);
      return share(std::move(*resource));
    }
    cache = std::move(*read);
  }
  std::optional<ModelCatalog> resource;
  if (resource_exists) {
    auto read = read_catalog_file(resource_path, "Read bundled catalog: ", "Parse bundled: ");
    if (!read) return std::unexpected(read.error());
    resource = std::move(*read);
  }

  if (!cache && !resource) {
    ModelCatalog empty;
    empty.catalog_version = "0.0.0";
    empty.updated_at = now_iso();
    return share(std::move(empty));
  }
  // The save's result is dropped on purpose: a folder that cannot be written must not stop the
  // caller from getting a catalogue. If the write fails, the cache is still missing and the next
  // load tries again.
  if (!cache) {
    (void)save_catalog_cache(data_dir, *resource);
    return share(std::move(*resource));
  }
  // A strict text comparison: "2024-05-02T00:00:00Z" is newer than "2024-05-01T23:59:59Z", while
  // equal stamps keep the cache and write nothing.
  if (resource && resource->updated_at > cache->updated_at) {
    ModelCatalog merged = merge_into_resource(std::move(*resource), *cache);
    (void)save_catalog_cache(data_dir, merged);
    return share(std::move(merged));
  }
  // The memo and the caller share this one object, which is what lets row_index_of find the index
  // by address. The index holds positions, not pointers, and stays valid because the catalogue is
  // const.
  auto answer = share(std::move(*cache));
  load_memo().put(cache_key,
                  {cache_stamp, resource_path.string(), resource_stamp, answer, std::make_shared<RowIndex>(*answer)});
  return answer;
}

namespace {

// An exact key of a pair: the provider's length first, so no two pairs share a key.
std::string pair_key(std::string_view provider_id, std::string_view model_id) {
  // ("ab", "c") gives "2:abc" and ("a", "bc") gives "1:abc"; without the length both would be
  // "abc".
  return fmt::format("{}:{}{}", provider_id.size(), provider_id, model_id);
}

}  // namespace

// try_emplace leaves an existing key alone, so for a pair listed at rows 3 and 7 the index keeps
// 3.
RowIndex::RowIndex(const ModelCatalog& catalog) {
  first_.reserve(catalog.models.size());
  for (std::size_t i = 0; i < catalog.models.size(); ++i)
    first_.try_emplace(pair_key(catalog.models[i].provider_id, catalog.models[i].model_id), i);
}

std::optional<std::size_t> RowIndex::find(std::string_view provider_id, std::string_view model_id) const {
  auto it = first_.find(pair_key(provider_id, model_id));
  if (it == first_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const RowIndex> row_index_of(const ModelCatalog& catalog) { return load_memo().index_of(&catalog); }

Result<ModelCatalog> load_catalog(const layout::DataDir& data_dir, const fs::path& resource_dir) {
  auto shared = load_catalog_shared(data_dir, resource_dir);
  if (!shared) return std::unexpected(shared.error());
  // Copies the whole catalogue, so the caller may change it without touching the shared one;
  // row_index_of does not know the copy.
  return **shared;
}

namespace {

Status ensure_catalog_dir(const layout::DataDir& data_dir) {
  std::error_code ec;
  ec = fsio::create_private_dirs(catalog_cache_dir(data_dir));
  if (ec) return fail(fmt::format("Create catalog dir: {}", ec.message()));
  return {};
}

}  // namespace

Status save_catalog_cache(const layout::DataDir& data_dir, const ModelCatalog& catalog) {
  if (auto st = ensure_catalog_dir(data_dir); !st) return st;
  const layout::RecordFile cache{.path = catalog_cache_path(data_dir), .pretty = false};
  if (auto st = layout::write_record_text(cache, write_catalog_compact(catalog)); !st)
    return fail(fmt::format("Write catalog: {}", st.error()));
  return {};
}

SyncState load_sync_state(const layout::DataDir& data_dir) {
  const fs::path path = sync_state_path(data_dir);
  if (!path_exists(path)) return {};
  return layout::load_record_or(layout::RecordFile{.path = path}, SyncState{});
}

Status save_sync_state(const layout::DataDir& data_dir, const SyncState& state) {
  if (auto st = ensure_catalog_dir(data_dir); !st) return st;
  if (auto st = layout::save_record(layout::RecordFile{.path = sync_state_path(data_dir)}, state); !st)
    return fail(fmt::format("Write sync state: {}", st.error()));
  return {};
}

// With now at 90000 the cutoff is 3600, "1970-01-01T01:00:00Z", and any stamp sorting before that
// is due. A stamp exactly 24 hours old is not due yet. The guard keeps the unsigned subtraction
// from wrapping during the first day after the epoch.
bool should_sync_at(const SyncState& state, std::uint64_t now_unix_seconds) {
  if (!state.last_synced_at) return true;
  const std::uint64_t cutoff = now_unix_seconds > 86400 ? now_unix_seconds - 86400 : 0;
  return *state.last_synced_at < iso_from_unix_seconds(cutoff);
}

bool should_sync(const SyncState& state) { return should_sync_at(state, unix_now_seconds()); }

CivilDate unix_days_to_ymd(std::uint64_t days) {
  // Moves day 0 to 1 March of year 0, so that the leap day falls at the end of a counted year.
  // Days are then split into eras of 400 years, 146097 days each. For days = 0: z = 719468, era =
  // 4, doe = 135080.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, with the century exceptions put back. For doe
  // = 135080 this is (135080 - 92 + 3 - 0) / 365 = 369, hence y = 1969 and doy = 306.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t y = yoe + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; five months from March span 153 days. doy = 306 gives mp = 10,
  // day = 1 and month = 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the counted year but belong to the next calendar year, so 1969
  // becomes 1970 in the example.
  return {month <= 2 ? y + 1 : y, month, day};
}

// 90061 seconds is day 1 with 3661 left over, which gives "1970-01-02T01:01:01Z".
std::string iso_from_unix_seconds(std::uint64_t seconds) {
  const CivilDate d = unix_days_to_ymd(seconds / 86400);
  const std::uint64_t rest = seconds % 86400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", d.year, d.month, d.day, rest / 3600, (rest % 3600) / 60,
                     rest % 60);
}

std::uint64_t unix_now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count cast to unsigned would become a huge time far in the future.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::string now_iso() { return iso_from_unix_seconds(unix_now_seconds()); }

}  // namespace quillmere::model_catalog
