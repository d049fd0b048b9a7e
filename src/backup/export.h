// Making a backup: the data directory (minus the deny list) streamed into one ZIP archive outside
// it, manifest first.
//
// The export never holds a file whole: a first pass reads and hashes every file in chunks (so the
// manifest, with every digest, can be the archive's first entry); the second streams each file
// into the archive again, hashing it once more, and a file whose bytes no longer match what the
// manifest says (it changed in between) fails the export. The archive is written to a temporary
// sibling of the destination and renamed into place only when complete, so a failed or cancelled
// export leaves no archive (and an older file at the destination as it was). The archive is made
// readable by its owner alone, as the data directory is.
//
// Symbolic links in the data directory are never followed (a link is left out, with a log line),
// so every entry is a file that lies inside the data directory; files are opened without following
// a link put in their place after the listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::backup {

inline constexpr std::string_view kExportCancelled = "The export was cancelled — the partial archive was deleted.";

struct BackupProgress {
  std::string phase;  // "hash", "write", "done" (and "restore" for a restore)
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  bool operator==(const BackupProgress&) const = default;
};

struct BackupResult {
  std::uint64_t entry_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::string archive_path;
};

// Called once per file in each phase, and within a large file every kProgressStride bytes.
using ProgressSink = std::function<void(const BackupProgress&)>;
using CancelCheck = std::function<bool()>;
inline constexpr std::uint64_t kProgressStride = 32ull << 20;

// A file found by the listing: its entry name, where it is, and its size then.
struct ListedFile {
  std::string name;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// Lists the files below `root` for a backup, sorted by entry name (byte order). Failures:
// "Failed to read {}: {}", "Path escapes the data dir: {}".
Result<std::vector<ListedFile>> collect_entries(const std::filesystem::path& root);

// Does the export. Failures: the texts of the listing above, "The backup archive path has no
// parent directory.", "The backup archive path has no file name.", "Cannot resolve the backup
// destination: {}", "Cannot resolve the data dir: {}", "The backup archive must be saved outside
// the Quillmere data directory.", "Failed to read {}: {}", "Failed to create {}: {}", "Failed to
// write the manifest: {}", "Failed to write the archive entry {}: {}", "Failed to finalize the
// archive: {}", kExportCancelled, and "{} changed while the backup was being made — the partial
// archive was deleted; make the backup again."
Result<BackupResult> create_backup_core(const layout::DataDir& data_dir, const std::filesystem::path& target,
                                        const ProgressSink& progress, const CancelCheck& is_cancelled);

}  // namespace quillmere::backup

namespace quillmere::codec {

template <>
struct RecordTraits<backup::BackupProgress> {
  using M = backup::BackupProgress;
  static constexpr std::string_view name = "BackupProgress";
  static constexpr auto fields = std::tuple{
      field("phase", &M::phase),         field("done", &M::done),
      field("total", &M::total),         field("bytes_done", &M::bytes_done),
      field("bytes_total", &M::bytes_total),
  };
};

template <>
struct RecordTraits<backup::BackupResult> {
  using M = backup::BackupResult;
  static constexpr std::string_view name = "BackupResult";
  static constexpr auto fields = std::tuple{
      field("entry_count", &M::entry_count),
      field("total_bytes", &M::total_bytes),
      field("duration_ms", &M::duration_ms),
      field("archive_path", &M::archive_path),
  };
};

}  // namespace quillmere::codec
