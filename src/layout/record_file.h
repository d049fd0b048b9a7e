// Record files: one typed record (a codec record, codec/record.h) stored as JSON at a path, plain
// or sealed. Every store of the data directory reads and writes its JSON records through this.
//
//   load_record     none when no file is there (by default: nothing at the path, not even a
//                   link; see MissingFile); the record; or why the file that is there could not
//                   be used (unreadable, or not a valid record).
//   load_record_or  the same, with `fallback` for a missing, unreadable or invalid file.
//   save_record     the record written whole (temporary sibling, sync, rename); a sealed file
//                   goes through the encrypted-file writer (sealed while the vault is unlocked).
//   update_record   load, change and save under the file's writer lock (for a sealed file, after
//                   the shared side of the sealed-I/O gate, the program's lock order), so
//                   concurrent changes never lose one another. A missing file starts as `fresh`;
//                   a file that exists but cannot be used is never replaced: the update fails
//                   with the caller's wording of why (`refuse`).
//   append_record_text  bytes added at the end of an append-only log (creating it), then synced;
//                   the log frames and seals its own entries.
//   cut_record_text the log cut back to its first bytes (a torn last entry), then synced.
//
// Errors are the reader's, the decoder's and the writer's texts; each store words its own
// messages around them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codec/codec.h"
#include "crypto/sealed_io_gate.h"
#include "fsio/path_lock.h"

namespace quillmere::layout {

// What a read takes for "no file". Stores whose answers differ between a missing file and an
// unreadable one choose the rule their answers were made with.
enum class MissingFile {
  kNothingAtPath,  // nothing at the path, not even a link: none
  kNoTarget,       // also a link that leads nowhere, or a path that cannot be looked up: none
  kReaderError,    // never none: a missing file is the reader's error, as an unreadable one is
};

struct RecordFile {
  std::filesystem::path path;
  bool sealed = false;      // through the encrypted-file reader and writer
  bool pretty = true;       // written with a 2-space indent, else compact
  bool lossy_utf8 = false;  // invalid UTF-8 in the text is replaced (U+FFFD) rather than refused
  MissingFile missing = MissingFile::kNothingAtPath;
};

struct RecordReadError {
  enum class Kind { kUnreadable, kInvalid };
  Kind kind;
  std::string text;  // the reader's or the decoder's error
};

template <class T>
using RecordLoad = std::expected<std::optional<T>, RecordReadError>;

// The file's stored text (opened when sealed), none when no file is there (`file.missing`), or
// the reader's error.
Result<std::optional<std::string>> read_record_text(const RecordFile& file);

// Writes the text whole; the writer's error.
Status write_record_text(const RecordFile& file, std::string_view text);

// Adds `bytes` at the end of the log at `file.path` (created when missing), then syncs; the
// writer's error ("Failed to append to {path}: {why}"). The bytes go in as given, whatever
// `file.sealed` says.
Status append_record_text(const RecordFile& file, std::string_view bytes);

// Cuts the log at `file.path` to its first `size` bytes, then syncs; the writer's error ("Failed
// to truncate {path}: {why}").
Status cut_record_text(const RecordFile& file, std::uint64_t size);

template <class T>
RecordLoad<T> load_record(const RecordFile& file) {
  Result<std::optional<std::string>> text = read_record_text(file);
  if (!text) return std::unexpected(RecordReadError{RecordReadError::Kind::kUnreadable, text.error()});
  if (!*text) return std::optional<T>{};
  Result<T> record = codec::decode_text<T>(**text);
  if (!record) return std::unexpected(RecordReadError{RecordReadError::Kind::kInvalid, record.error()});
  return std::optional<T>(std::move(*record));
}

template <class T>
T load_record_or(const RecordFile& file, T fallback) {
  RecordLoad<T> loaded = load_record<T>(file);
  if (!loaded || !*loaded) return fallback;
  return std::move(**loaded);
}

template <class T>
Status save_record(const RecordFile& file, const T& record) {
  return write_record_text(file, file.pretty ? codec::write_pretty(record) : codec::write_compact(record));
}

// The lock an update holds: the gate's shared side for a sealed file, then the path lock.
class RecordUpdateLock {
 public:
  explicit RecordUpdateLock(const RecordFile& file);

 private:
  std::optional<crypto::SealedIoGuard> gate_;
  fsio::PathLock path_lock_;
};

// `change` edits the record and says (Result<bool>) whether to write it; the result says whether
// it was written. `refuse` words the failure for a file that exists but cannot be used.
template <class T, class Change>
Result<bool> update_record(const RecordFile& file, T fresh, Change&& change,
                           const std::function<std::string(const RecordReadError&)>& refuse) {
  RecordUpdateLock lock(file);
  RecordLoad<T> loaded = load_record<T>(file);
  if (!loaded) return fail(refuse(loaded.error()));
  T record = *loaded ? std::move(**loaded) : std::move(fresh);
  Result<bool> decision = change(record);
  if (!decision) return fail(decision.error());
  if (!*decision) return false;
  if (Status st = save_record(file, record); !st) return fail(st.error());
  return true;
}

}  // namespace quillmere::layout
