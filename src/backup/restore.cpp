/*
 * Replaces the data directory's content with that of an archive in three stages. The manifest and
 * its entry names are checked first; then each entry is unpacked into a staging folder, compared
 * with its size and SHA-256, and synced; last, the staged entries are swapped in by renames. Until
 * the swap, failure or cancellation only costs the staging folder. Migrations and the workspace
 * heal follow the swap, since they work on the restored instance.
 */
#include "backup/restore.h"

#include <fmt/format.h>

#include "app/log.h"
#include "backup/manifest.h"
#include "backup/workspace_heal.h"
#include "backup/zip_archive.h"
#include "crypto/digest.h"
#include "crypto/password.h"
#include "fsio/file_io.h"
#include "fsio/stream_writer.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::backup";
constexpr std::string_view kRestoreCancelled = "The restore was cancelled — nothing was changed.";

std::string random_suffix() {
  std::uint8_t bytes[6];
  crypto::secure_random(bytes, sizeof bytes);
  // Six bytes give twelve digits, two per byte.
  return crypto::hex_lower(bytes);
}

// A fresh private folder beside the data directory: ".<name>.<purpose>-<12 hex digits>".
Result<fs::path> sibling_folder(const fs::path& data_dir, std::string_view purpose) {
  const fs::path parent = data_dir.parent_path();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path folder =
        parent / fmt::format(".{}.{}-{}", data_dir.filename().string(), purpose, random_suffix());
    std::error_code ec;
    // symlink_status doesn't follow links, so even a dangling link counts as a taken name and
    // leads to another of the eight tries.
    if (fs::exists(fs::symlink_status(folder, ec))) continue;
    if (auto err = fsio::create_private_dirs(folder))
      return fail(fmt::format("Failed to stage the restore in {}: {}", parent.string(), err.message()));
    return folder;
  }
  return fail(fmt::format("Failed to stage the restore in {}: no free folder name", parent.string()));
}

// The names of a folder's entries (the running process's lock file left out).
Result<std::vector<std::string>> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != utils::kDataDirLockName) names.push_back(name);
  }
  // One check covers both a folder that couldn't be opened and a listing that broke off midway, so
  // a partial list is never returned as complete.
  if (ec) return fail(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  return names;
}

// Moves the named entries from one folder to another; on a failure the ones moved so far go back.
Status move_entries(const std::vector<std::string>& names, const fs::path& from, const fs::path& to) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto st = fsio::rename_dir(from / names[i], to / names[i]); !st) {
      // Walks back from the last entry moved: if the rename at index 2 fails, entries 1 and 0
      // return in that order, and at index 0 there is nothing to undo. A failed return is logged
      // and the rest are still tried.
      for (std::size_t j = i; j-- > 0;)
        if (auto back = fsio::rename_dir(to / names[j], from / names[j]); !back)
          app::log_error(kTarget, "restore: could not move {} back to {}: {}", (to / names[j]).string(),
                         from.string(), back.error());
      return fail(fmt::format("{}: {}", (from / names[i]).string(), st.error()));
    }
  }
  return {};
}

// Removes a staging or set-aside folder, logging what it could not.
void discard_folder(const fs::path& folder) {
  if (auto st = fsio::remove_tree(folder); !st)
    app::log_warn(kTarget, "restore: could not remove {}: {}", folder.string(), st.error());
}

// Puts the staged instance in place of the current one.
Status swap_in(const fs::path& staging, const fs::path& data_dir) {
  // Both listings and the set-aside folder are obtained before the first rename, so a failure in
  // any of them leaves the instance unmoved. entries_of skips the lock file, which therefore stays
  // in place throughout.
  auto current = entries_of(data_dir);
  if (!current) return fail(current.error());
  auto staged = entries_of(staging);
  if (!staged) return fail(staged.error());
  auto aside = sibling_folder(data_dir, "replaced");
  if (!aside) return fail(aside.error());
  // The set-aside folder still holds some of the previous instance: it is kept, and named.
  const auto kept_aside = [&](const std::string& error, const std::string& why) -> Status {
    app::log_error(kTarget, "restore: the previous instance stays in {}{}", aside->string(), why);
    return fail(fmt::format("{}; the previous files are in {}", error, aside->string()));
  };
  if (auto st = move_entries(*current, data_dir, *aside); !st) {
    // An entry that could not be moved back is still in the set-aside folder.
    if (auto left = entries_of(*aside); !left || !left->empty()) return kept_aside(st.error(), "");
    discard_folder(*aside);
    return st;
  }
  if (auto st = move_entries(*staged, staging, data_dir); !st) {
    // move_entries has by now tried to return the staged entries to staging, which clears their
    // names in the data directory for the previous ones. The set-aside folder is deleted only once
    // all of those are back.
    if (auto back = move_entries(*current, *aside, data_dir); !back) return kept_aside(st.error(), ": " + back.error());
    discard_folder(*aside);
    return st;
  }
  // This is where the previous instance is deleted, after every staged entry has been moved in.
  discard_folder(*aside);
  return {};
}

}  // namespace

// Accepts version 1 without touching any file; every other number, 0 as well as 2, gives the
// error.
Status run_migrations(std::uint32_t format_version, const layout::DataDir&) {
  if (format_version == 1) return {};
  return fail(fmt::format("Unsupported backup format version {} (this build understands up to {}).", format_version,
                          kFormatVersion));
}

Status restore_backup_core(const fs::path& archive_path, const layout::DataDir& data_dir, bool confirm,
                           const RestoreProgress& progress, const BeforeReplace& before_replace,
                           const CancelCheck& is_cancelled) {
  if (!confirm) return fail("The restore requires an explicit confirmation.");
  auto archive = ZipReader::open(archive_path);
  if (!archive) return fail(archive.error());
  auto manifest = archive->read_manifest();
  if (!manifest) return fail(manifest.error());

  // Every name is checked, and every member found, before any byte is read.
  std::vector<std::uint64_t> members;
  // Runs parallel to the manifest: members[i] is the archive position of entries[i], and the check
  // phase relies on that pairing.
  members.reserve(manifest->entries.size());
  for (const auto& entry : manifest->entries)
    if (!entry_path_is_safe(entry.path))
      return fail(fmt::format("Refusing the archive: the entry path \"{}\" is not a safe relative path.", entry.path));
  for (const auto& entry : manifest->entries) {
    auto index = archive->locate(entry.path);
    if (!index) return fail(fmt::format("The archive is missing the entry \"{}\". Refusing.", entry.path));
    members.push_back(*index);
  }

  // Each entry counts once for its check and once for its sync, so three entries give a total of
  // 6.
  const std::uint64_t total = 2 * manifest->entries.size();
  std::uint64_t counter = 0;
  const auto step = [&] {
    ++counter;
    if (progress) progress(counter, total);
  };

  auto staging = sibling_folder(data_dir, "restore");
  if (!staging) return fail(staging.error());
  // The way out for failures once staging exists: it removes the folder before passing the reason
  // on. A plain return would leave the unpacked copy on disk.
  const auto abandon = [&](std::string why) -> Status {
    discard_folder(*staging);
    return fail(std::move(why));
  };

  // Check phase: each entry streamed into the staging folder, hashed on the way.
  std::vector<fs::path> staged;
  for (std::size_t i = 0; i < manifest->entries.size(); ++i) {
    const auto& entry = manifest->entries[i];
    if (is_cancelled && is_cancelled()) return abandon(std::string(kRestoreCancelled));
    const fs::path target = *staging / entry.path;
    // The lock file belongs to the running process, so an archived one is read and verified but
    // gets no writer and is never staged. Normalizing the path lets a spelling such as "./" plus
    // the name match too.
    const bool is_lock = fs::path(entry.path).lexically_normal() == fs::path(utils::kDataDirLockName);
    std::optional<fsio::StreamWriter> writer;
    if (!is_lock) {
      if (auto ec = fsio::create_private_dirs(target.parent_path()))
        return abandon(fmt::format("Failed to recreate {}: {}", target.parent_path().string(), ec.message()));
      auto opened = fsio::StreamWriter::open(target, fsio::StreamWriter::Mode::kTruncate);
      if (!opened) return abandon(fmt::format("Failed to write {}: {}", target.string(), opened.error()));
      writer.emplace(std::move(*opened));
    }
    crypto::Sha256 hash;
    std::uint64_t size = 0;
    std::string write_error;
    // Hash and size cover every chunk, but writing stops once the declared size is passed. With a
    // declared size of 10 and chunks of 8 and 4, the second brings the count to 12 and is not
    // written, and the size comparison below then refuses the entry.
    auto read = archive->read_entry(members[i], entry.size, [&](std::string_view chunk) -> Status {
      hash.update(chunk);
      size += chunk.size();
      if (writer && size <= entry.size)
        if (auto st = writer->write(chunk); !st) {
          write_error = st.error();
          return st;
        }
      return {};
    });
    // Tested before the read result, because a failed write also ends the read with an error; this
    // order reports the disk problem as a write failure, not as a bad entry.
    if (!write_error.empty()) return abandon(fmt::format("Failed to write {}: {}", target.string(), write_error));
    if (!read) return abandon(fmt::format("Failed to read the entry \"{}\": {}", entry.path, read.error()));
    if (size != entry.size || crypto::hex_lower(hash.finish()) != entry.sha256)
      return abandon(fmt::format("Refusing the archive: the entry \"{}\" failed its integrity check — the backup is "
                                 "damaged or altered, and nothing was restored.",
                                 entry.path));
    if (writer) staged.push_back(target);
    step();
  }

  // Write phase: the staged copies made durable before they take the instance's place.
  for (const auto& path : staged) {
    if (auto st = fsio::sync_file(path); !st) return abandon(fmt::format("Failed to write {}: {}", path.string(), st.error()));
    step();
  }
  // Makes up the steps of entries that were checked but not staged. With three entries, one of
  // them the lock file, the calls are 3 for checks, 2 for syncs and 1 here, reaching 6.
  for (std::size_t i = staged.size(); i < manifest->entries.size(); ++i) step();

  // The last point at which cancelling is possible. It comes before before_replace, so a cancelled
  // restore doesn't run that callback.
  if (is_cancelled && is_cancelled()) return abandon(std::string(kRestoreCancelled));
  if (before_replace)
    if (auto st = before_replace(data_dir); !st) return abandon(st.error());
  if (auto st = swap_in(*staging, data_dir); !st)
    return abandon(fmt::format("Failed to replace the instance: {} — the current instance was kept.", st.error()));
  // The staged entries have been renamed into the data directory, so only the staging folder
  // itself is left to remove.
  discard_folder(*staging);

  if (auto st = run_migrations(manifest->format_version, data_dir); !st) return st;
  // Returns nothing: a workspace that can't be healed is logged and doesn't turn a finished
  // restore into a failure.
  heal_workspace_folders(data_dir, *manifest);
  app::log_info(kTarget, "SPEC_705: restore completed — {} entries restored from {}", manifest->entries.size(),
                archive_path.string());
  return {};
}

}  // namespace quillmere::backup
