// The one place where the program writes files. Every write takes the per-path writer lock of
// its target, writes with full-length loops, and syncs the data before it reports success (save
// append_unsynced, whose caller syncs later). Tests can make any step fail through fault.h.
//
//   atomic_replace    fresh temporary sibling, write, fsync, rename over the target, fsync the
//                     folder; a failure at any step leaves the previous target intact.
//   append            adds bytes at the end (creating the file), then fsync.
//   append_unsynced   adds bytes at the end; the caller syncs later (sync_file), for logs
//                     whose appends share one fsync.
//   rewrite_in_place  truncates and rewrites the file itself, then fsync (not crash-safe:
//                     for scratch and staging files only).
//   rename_replace    renames one file over another, then fsyncs the folder.
//   create_new        writes a file that must not exist yet: never replaces one that does.
//
// Error texts name the path as displayed and the operating system's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fsio/path_lock.h"
#include "utils/result.h"

namespace quillmere::fsio {

// How the temporary sibling of a replace is named. Each replace makes a fresh one, "<name>.<12 hex
// digits>" followed by ".tmp" or ".qmtmp" (secrets.enc.3f09a1c2b7de.qmtmp), created exclusively
// and never through a link; the endings mark scratch files for the code that walks folders.
enum class TempNaming {
  kDotTmp,          // ends in ".tmp"
  kExtensionQmtmp,  // ends in ".qmtmp"
};

// The fixed temporary sibling name earlier versions wrote through ("<name>.tmp"; the extension
// with "qmtmp" appended: auth.jsonqmtmp, notes.qmtmp). It is only named in error texts where no
// temporary file could be made; nothing is ever opened under it.
std::filesystem::path temp_path_for(const std::filesystem::path& target, TempNaming naming);

// Creates `folder` and every missing ancestor as a private folder: each one it makes is 0700
// (owner only) whatever the process umask, since the data directory and everything in it belong
// to its user alone. Folders that already exist keep their mode. An existing folder (or a link
// to one) is success. Answers the operating system's error (empty on success), so each caller
// words its own message around it: "Not a directory" when a file stands on the way, "File
// exists" for a link that leads nowhere.
std::error_code create_private_dirs(const std::filesystem::path& folder);

// Creates the parent folder of `path` (or nothing when it has none) with all ancestors, as
// create_private_dirs does. Failure: "Failed to create dir {}: {}".
Status create_parent_dirs(const std::filesystem::path& path);

// Replaces `target` whole. Failures: "Failed to create dir {}: {}", "Failed to write temp file
// {}: {}", "Failed to sync temp file {}: {}", "Failed to rename temp file to {}: {}". After a
// failed write the temporary file may remain; after a failed rename it is removed.
Status atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                      TempNaming naming = TempNaming::kDotTmp);
// atomic_replace for a file of secrets: the new file is readable and writable by its owner only
// (0600), whatever the umask, from the moment it exists.
Status atomic_replace_owner_only(const std::filesystem::path& target, std::string_view bytes);

// Appends `bytes` to `path`, creating it. Failure: "Failed to append to {}: {}".
Status append(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to `path`, creating it, without waiting for the disk: once this returns the
// bytes belong to the kernel, so no crash of the program loses them, but a power loss before the
// next sync_file of the path (or another append to it) may. For logs that sync many appends at
// once. A file it creates is synced with its folder. Failure: "Failed to append to {}: {}".
Status append_unsynced(const std::filesystem::path& path, std::string_view bytes);

// append_unsynced with the file kept open between appends, for a log appended to on every
// operation: an append asks only whether the path still names the opened file (one stat) and
// reopens it when the file was replaced or removed meanwhile (a rewrite through a rename, a
// restore), so bytes never go to a file that is no longer the one at the path. Same texts and
// guarantees as append_unsynced; not for use from several threads at once.
class UnsyncedAppender {
 public:
  explicit UnsyncedAppender(std::filesystem::path path);
  ~UnsyncedAppender();
  UnsyncedAppender(const UnsyncedAppender&) = delete;
  UnsyncedAppender& operator=(const UnsyncedAppender&) = delete;

  Status append(std::string_view bytes);
  // The check of the next append (is the file at the path still the one held open?) made now,
  // ahead of it, as that append would make it: a file no longer at the path is let go, and the
  // next append opens the one the path names. The next append skips its own check only when
  // nobody took the path's lock in between (no writer of this process replaced the file
  // meanwhile); otherwise it checks again. Called under the same exclusion as append().
  void prepare();
  const std::filesystem::path& path() const { return pinned_.path(); }

 private:
  void drop();
  // Whether the file at the path is still the one held open.
  bool still_at_path() const;

  // The file's writer lock stays registered while the appender lives: an append takes it
  // without looking it up.
  PinnedPath pinned_;
  int fd_ = -1;
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
  // The lock count of the hold in which prepare() found the file at the path, if it did.
  std::optional<std::uint64_t> prepared_;
};

// Makes everything written to `path` so far durable (fsync). Failure: "Failed to sync {}: {}".
Status sync_file(const std::filesystem::path& path);

// Truncates and rewrites `path` in place. Failure: "Failed to write {}: {}".
Status rewrite_in_place(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to`. Failure: "Failed to rename {} to {}: {}".
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `target` with `bytes` only when no entry of that name exists: a temporary sibling is
// written and synced, then linked under the target name, which fails rather than replace
// anything (also against another process creating the same name). Returns true when created,
// false when the name was taken. The file gets `mode` (less the umask) from its first byte on.
// Failures: "Failed to create dir {}: {}", "Failed to write temp file {}: {}", "Failed to sync
// temp file {}: {}", "Failed to create {}: {}".
Result<bool> create_new(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0666);

// create_new under the first free one of the names `name_for(0)`, `name_for(1)`, … (at most
// `tries`) in `dir`: the bytes are written and synced once, under a temporary sibling, and then
// linked under each name in turn until one is free, so a taken name never costs a second write.
// The path created, or nullopt when every name was taken. Same failures as create_new.
Result<std::optional<std::filesystem::path>> create_new_first_free(const std::filesystem::path& dir,
                                                                   const std::function<std::string(int)>& name_for,
                                                                   int tries, std::string_view bytes,
                                                                   unsigned mode = 0666);

// create_new without the syncs and the temporary name: the file is created in place (never
// through a link), for small records another program reads and a lost one costs nothing (the
// desktop trash's info files). False when the name was taken.
Result<bool> create_new_unsynced(const std::filesystem::path& target, std::string_view bytes);

// Removes a file; a missing file is success. Failure: "Failed to remove {}: {}".
Status remove_file(const std::filesystem::path& path);

// Cuts `path` to its first `size` bytes (a torn tail of an append-only log), then fsync.
// Failure: "Failed to truncate {}: {}".
Status truncate_file(const std::filesystem::path& path, std::uint64_t size);

// Reads a whole file. Failure: "Failed to read {}: {}".
Result<std::string> read_file(const std::filesystem::path& path);

namespace detail {
// Syncs the folder that holds `path`, so a rename or removal in it survives a power loss. Best
// effort: the change itself has already taken effect.
void sync_parent(const std::filesystem::path& path);
}  // namespace detail

}  // namespace quillmere::fsio
