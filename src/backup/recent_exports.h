// The recent-exports list <data>/backup_exports.json: the last five archives this instance wrote,
// oldest first, replaced whole through a temporary file and a rename. A missing, unreadable or
// damaged file reads as an empty list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::backup {

inline constexpr std::size_t kRecentExportsKept = 5;

struct BackupExportRecord {
  std::string path;
  std::string created_at;
  std::uint64_t entry_count = 0;
  std::uint64_t total_bytes = 0;
  bool operator==(const BackupExportRecord&) const = default;
};

struct BackupExportsFile {
  std::vector<BackupExportRecord> exports;
};

std::filesystem::path recent_exports_path(const layout::DataDir& data_dir);

std::vector<BackupExportRecord> read_recent_exports(const layout::DataDir& data_dir);

// Adds the record of an archive (a record of the same path is replaced), keeping the newest five.
// Failures: "QuillmereData directory not found.", "Failed to serialize the registry: {}",
// "Failed to write the registry: {}".
Status record_recent_export(const std::string& archive_path, std::uint64_t entry_count, std::uint64_t total_bytes);

// The records whose archive still exists, newest first.
std::vector<BackupExportRecord> filter_live_exports(const std::vector<BackupExportRecord>& records);

// The command's body: the live records of the data directory, newest first.
Result<std::vector<BackupExportRecord>> backup_list_recent_sync();

}  // namespace quillmere::backup

namespace quillmere::codec {

template <>
struct RecordTraits<backup::BackupExportRecord> {
  using M = backup::BackupExportRecord;
  static constexpr std::string_view name = "BackupExportRecord";
  static constexpr auto fields = std::tuple{
      field("path", &M::path),
      field("created_at", &M::created_at),
      field("entry_count", &M::entry_count),
      field("total_bytes", &M::total_bytes),
  };
};

template <>
struct RecordTraits<backup::BackupExportsFile> {
  using M = backup::BackupExportsFile;
  static constexpr std::string_view name = "BackupExportsFile";
  static constexpr auto fields = std::tuple{field("exports", &M::exports)};
};

}  // namespace quillmere::codec
