// Restoring a backup: the whole instance replaced by the archive's content, all or nothing.
//
// Every entry is streamed out of the archive into a staging folder beside the data directory
// (never into the data directory itself), hashed on the way and checked against the manifest;
// the staged files are then synced. Only when every entry has passed does the restore end the
// running session (the vault is locked) and swap the instance: the data directory's entries move
// aside into a second sibling folder and the staged ones move in, each a rename. A failure at any
// point before the swap, or a rename that fails during it (the moved entries are moved back),
// leaves the current instance whole; the staging and set-aside folders are removed afterwards.
// The data directory itself, and the running process's lock file in it, stay where they are.
//
// A backup never holds user/settings/secrets.enc (the saved provider keys): after a restore the
// keys have to be entered again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "backup/export.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::backup {

// (done, total): total is twice the number of entries; the first half of the calls belongs to the
// check of the entries, the second half to making the staged copies durable.
using RestoreProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Runs once every entry has passed, just before the swap (the program locks the session there);
// its error stops the restore with the instance untouched.
using BeforeReplace = std::function<Status(const layout::DataDir& data_dir)>;

// Failures, in the order of the checks: "The restore requires an explicit confirmation.", the
// archive's open and manifest texts (zip_archive.h), "Refusing the archive: the entry path \"{}\"
// is not a safe relative path.", "The archive is missing the entry \"{}\". Refusing.", "Failed to
// read the entry \"{}\": {}", "Refusing the archive: the entry \"{}\" failed its integrity check —
// the backup is damaged or altered, and nothing was restored.", "Failed to stage the restore in
// {}: {}", "Failed to recreate {}: {}", "Failed to write {}: {}", "The restore was cancelled —
// nothing was changed.", "Failed to replace the instance: {} — the current instance was kept.",
// and run_migrations' text.
Status restore_backup_core(const std::filesystem::path& archive, const layout::DataDir& data_dir, bool confirm,
                           const RestoreProgress& progress, const BeforeReplace& before_replace,
                           const CancelCheck& is_cancelled = {});

// The migrations of an archive's format after its files are in place. Version 1 needs none; any
// other: "Unsupported backup format version {} (this build understands up to 1)."
Status run_migrations(std::uint32_t format_version, const layout::DataDir& data_dir);

}  // namespace quillmere::backup
