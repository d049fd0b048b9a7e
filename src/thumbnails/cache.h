// The thumbnail cache: downscaled PNG copies of pictures in <data>/.cache/thumbnails, one per
// source identity (canonical path, modification time in whole seconds, size), named by the
// 64-bit FNV-1a hash of that identity ("0123456789abcdef.png"), and the index index.json that
// records each thumbnail's source and when it was last made or used.
//
// The index has one lock in the process: every read-modify-write of it (a request, a purge, a
// maintenance pass), the snapshot waiting for its debounced write and every write of index.json
// hold it, so concurrent requests never drop each other's entries and a purged entry never comes
// back from an older snapshot. A read starts from the waiting snapshot when there is one. The
// snapshot is written 200 ms after the last change of a burst (one write for the burst) by the
// index writer thread, and at exit.
//
// At most 500 entries stay after an eviction pass (least recently used first out); an entry
// whose thumbnail file is gone (a ghost) is dropped by the next pass. Thumbnails and index.json
// appear only by rename, so no reader sees half a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere::thumbnails {

inline constexpr std::string_view kLogTarget = "quillmere_engine::thumbnails";
inline constexpr std::size_t kMaxEntries = 500;
inline constexpr std::chrono::milliseconds kIndexDebounce{200};
inline constexpr std::string_view kIndexName = "index.json";

struct ThumbnailIndexEntry {
  std::string source_path;  // canonical when it could be resolved, invalid UTF-8 as U+FFFD
  std::uint64_t last_accessed = 0;  // whole seconds since 1970
  bool operator==(const ThumbnailIndexEntry&) const = default;
};

struct ThumbnailIndex {
  std::map<std::string, ThumbnailIndexEntry> entries;  // key (thumbnail file name) -> entry
  bool operator==(const ThumbnailIndex&) const = default;
};

// <data>/.cache/thumbnails, created when missing, canonical. Failures: "QuillmereData directory
// not found", "Cannot create thumbnail cache dir {}: {}", "Cannot canonicalize {}: {}".
Result<std::filesystem::path> thumb_cache_root();
std::filesystem::path index_path(const std::filesystem::path& folder);

// index.json of the folder as it is on disk; an empty index when it is missing, unreadable or
// damaged (logged as "Thumbnail index corrupted at {}: {}: rebuilding from scratch").
ThumbnailIndex load_index(const std::filesystem::path& folder);
// Writes index.json now (pretty JSON, through a temporary file and a rename). Failures: "Cannot
// serialize index: {}", "Cannot write index tmp: {}", "Cannot finalize index: {}".
Status save_index(const std::filesystem::path& folder, const ThumbnailIndex& index);

std::uint64_t now_unix_secs();
std::uint64_t fnv1a_64(std::string_view bytes);
// The source's path as the index records it: canonical when it resolves, else as given.
std::string source_path_text(const std::filesystem::path& source);
// The key of the source as it is now. Failures: "Cannot stat {}: {}", "mtime underflow for {}: {}".
Result<std::string> thumbnail_cache_key(const std::filesystem::path& source);
// Whether a key names a plain file directly inside the cache folder; any other key is treated as
// an entry whose thumbnail is missing.
bool is_plain_key(std::string_view key);

// Drops ghost entries, then the least recently used entries (and their files) beyond 500. The
// index is changed in memory only.
void maybe_evict_lru(const std::filesystem::path& folder, ThumbnailIndex& index);

// The held index lock; the functions taking one run under it.
class IndexLock {
 public:
  IndexLock();
  ~IndexLock();
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

  // The folder's current index: the waiting snapshot when it is the folder's, else index.json.
  ThumbnailIndex current(const std::filesystem::path& folder);
  // Whether a snapshot of this folder waits for its write.
  bool pending_for(const std::filesystem::path& folder) const;
  // Makes `index` the folder's waiting snapshot (replacing any) for the debounced write.
  void schedule(const std::filesystem::path& folder, ThumbnailIndex index);
  // Writes `index` now and drops the folder's waiting snapshot, which it supersedes.
  Status save(const std::filesystem::path& folder, const ThumbnailIndex& index);
  // Drops the waiting snapshot without writing it.
  void drop_pending();

 private:
  std::unique_lock<std::mutex> lock_;
};

// schedule under the lock (for callers that hold none).
void schedule_index_persist(std::filesystem::path folder, ThumbnailIndex index);
// Writes the waiting snapshot now, if there is one (failures are logged).
void flush_pending_index();
// How many times this process has written an index.json.
std::uint64_t index_write_count();

// The thumbnail of a picture at most `max_width` pixels wide (never wider than the picture; the
// height keeps the aspect ratio, both at least 1), made on first use. Failures: "Source file not
// found: {}", the key's and the folder's, "Cannot open {}: {}", "Cannot guess format for {}: {}",
// "Cannot decode {}: {}" (also for a picture above the size limit), "Cannot save thumbnail: {}",
// "Cannot finalize thumbnail: {}".
Result<std::filesystem::path> get_or_create_thumbnail(const std::filesystem::path& source, std::uint32_t max_width);

// The thumbnail size for a W x H picture asked at most `max_width` wide.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t max_width);

// Stops the index writer after writing the waiting snapshot (exit sequence).
void stop_index_writer();

}  // namespace quillmere::thumbnails
