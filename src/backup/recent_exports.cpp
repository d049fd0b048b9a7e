/*
 * Keeps a small JSON list of exported archives in the data directory. Recording reads the whole
 * list, changes it in memory and writes it back whole; listing reads the same file, turns it
 * newest first and drops archives that are gone. Both commands look up the data directory first
 * and fail without it, while a list that can't be read counts as empty.
 */
#include "backup/recent_exports.h"

#include <fmt/format.h>

#include "backup/manifest.h"
#include "codec/codec.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::backup {
namespace fs = std::filesystem;

fs::path recent_exports_path(const layout::DataDir& data_dir) { return data_dir / "backup_exports.json"; }

std::vector<BackupExportRecord> read_recent_exports(const layout::DataDir& data_dir) {
  auto text = fsio::read_file(recent_exports_path(data_dir));
  if (!text) return {};
  auto file = codec::decode_text<BackupExportsFile>(*text);
  if (!file) return {};
  return std::move(file->exports);
}

Status record_recent_export(const std::string& archive_path, std::uint64_t entry_count, std::uint64_t total_bytes) {
  auto data_dir = layout::DataDir::find();
  if (!data_dir) return fail(std::string(utils::kDataDirNotFound));
  // A damaged list comes back empty here, so the next export starts a new one instead of failing.
  BackupExportsFile file{read_recent_exports(*data_dir)};
  // Dropping the old record first moves a repeated path to the newest end. With five records,
  // exporting a listed path again leaves five; a new path makes six, and the front one, the
  // oldest, goes.
  std::erase_if(file.exports, [&](const BackupExportRecord& r) { return r.path == archive_path; });
  file.exports.push_back({archive_path, rfc3339_now(), entry_count, total_bytes});
  while (file.exports.size() > kRecentExportsKept) file.exports.erase(file.exports.begin());
  std::string text;
  try {
    text = codec::write_pretty(file);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize the registry: {}", e.what()));
  }
  if (auto st = fsio::atomic_replace(recent_exports_path(*data_dir), text); !st)
    return fail(fmt::format("Failed to write the registry: {}", st.error()));
  return {};
}

std::vector<BackupExportRecord> filter_live_exports(const std::vector<BackupExportRecord>& records) {
  std::vector<BackupExportRecord> out;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    std::error_code ec;
    // With the error code, a path that can't be examined counts as absent instead of throwing. The
    // record is only left out of the result; the stored list keeps it.
    if (fs::exists(fs::path(it->path), ec)) out.push_back(*it);
  }
  return out;
}

Result<std::vector<BackupExportRecord>> backup_list_recent_sync() {
  auto data_dir = layout::DataDir::find();
  if (!data_dir) return fail(std::string(utils::kDataDirNotFound));
  return filter_live_exports(read_recent_exports(*data_dir));
}

}  // namespace quillmere::backup
