// The catalogue's two copies and the sync bookkeeping: which copy a caller gets, the merge of a
// newer resource copy into the cache, the cache and sync-state files, the 24-hour due rule and
// the subsystem's one time-stamp form.
//
// Files (D the data directory, R the resource folder, both from the caller):
//   D/system/catalog/model_catalog.json   the cache, compact JSON, replaced atomically
//   R/resources/catalog/model_catalog.json the resource copy shipped with the program
//   D/system/catalog/sync_state.json      the sync state, two-space indented
//
// load_catalog reads the files as they are at the call, so a new cache is seen at the next call.
// A load that finds both files unchanged since an earlier load (same modification time, size
// and inode) answers that earlier result without parsing again; the answer is identical.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "model_catalog/catalog_records.h"
#include "utils/result.h"

namespace quillmere::model_catalog {

namespace fs = std::filesystem;

struct SyncSourceStatus {
  std::string last_fetched_at;
  std::uint64_t model_count = 0;
  std::string status;  // "ok" or "error: <text>"
};

struct SyncState {
  std::optional<std::string> last_synced_at;
  std::map<std::string, SyncSourceStatus> sources;
};

fs::path catalog_cache_dir(const layout::DataDir& data_dir);
fs::path catalog_cache_path(const layout::DataDir& data_dir);
fs::path sync_state_path(const layout::DataDir& data_dir);
fs::path bundled_catalog_path(const fs::path& resource_dir);

// The catalogue a caller works with:
// - only the cache: the cache; only the resource copy: it, also written as the cache;
// - both: the cache, unless the resource copy's `updated_at` sorts strictly after the cache's,
//   when the cache's extra models are appended to the resource copy, stamped now and cached;
// - neither: the empty catalogue "0.0.0", stamped now, nothing written.
// A cache that cannot be parsed is rebuilt from a readable resource copy (one warning in the
// log) instead of failing. Errors: "Read cached catalog: {e}", "Parse cached catalog: {e}" (no
// usable resource copy to rebuild from), "Read bundled catalog: {e}", "Parse bundled: {e}".
Result<ModelCatalog> load_catalog(const layout::DataDir& data_dir, const fs::path& resource_dir);
// The same, shared and read-only: what the chat engine holds during a turn.
Result<std::shared_ptr<const ModelCatalog>> load_catalog_shared(const layout::DataDir& data_dir,
                                                                const fs::path& resource_dir);

// The first row of each (provider id, model id) pair of a catalogue that load_catalog_shared
// answered and still holds; null for any other catalogue (a copy, a changed one). Look-ups use
// it to find a row without a scan; the row found is the one a scan in list order would find.
class RowIndex {
 public:
  explicit RowIndex(const ModelCatalog& catalog);
  // The position of the pair's first row, or none.
  std::optional<std::size_t> find(std::string_view provider_id, std::string_view model_id) const;

 private:
  std::unordered_map<std::string, std::size_t> first_;
};
std::shared_ptr<const RowIndex> row_index_of(const ModelCatalog& catalog);

// Replaces the cache atomically. Errors: "Create catalog dir: {e}", "Write catalog: {e}".
Status save_catalog_cache(const layout::DataDir& data_dir, const ModelCatalog& catalog);

// The stored sync state; the default (nothing synced, no sources) when missing or unreadable.
SyncState load_sync_state(const layout::DataDir& data_dir);
// Errors: "Create catalog dir: {e}", "Write sync state: {e}".
Status save_sync_state(const layout::DataDir& data_dir, const SyncState& state);

// True when no synchronisation is stored, or the stored stamp sorts before now minus 24 hours
// (compared as text; the stamp is never parsed).
bool should_sync(const SyncState& state);
bool should_sync_at(const SyncState& state, std::uint64_t now_unix_seconds);

struct CivilDate {
  std::uint64_t year = 0, month = 0, day = 0;
};
// Days since 1970-01-01 as a proleptic Gregorian date.
CivilDate unix_days_to_ymd(std::uint64_t days);
// "YYYY-MM-DDTHH:MM:SSZ" (the year at least four digits) of a Unix time in whole seconds.
std::string iso_from_unix_seconds(std::uint64_t seconds);
// Whole seconds since 1970-01-01T00:00:00Z; a clock before that counts as 0.
std::uint64_t unix_now_seconds();
// The current UTC time in that form.
std::string now_iso();

}  // namespace quillmere::model_catalog

namespace quillmere::codec {

template <>
struct RecordTraits<model_catalog::SyncSourceStatus> {
  using M = model_catalog::SyncSourceStatus;
  static constexpr std::string_view name = "SyncSourceStatus";
  static constexpr auto fields = std::tuple{
      field("last_fetched_at", &M::last_fetched_at),
      field("model_count", &M::model_count),
      field("status", &M::status),
  };
};

template <>
struct RecordTraits<model_catalog::SyncState> {
  using M = model_catalog::SyncState;
  static constexpr std::string_view name = "SyncState";
  static constexpr auto fields = std::tuple{
      field("last_synced_at", &M::last_synced_at).optional().array_required(),
      field("sources", &M::sources),
  };
};

}  // namespace quillmere::codec
