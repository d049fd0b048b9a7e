/*
 * Turns the flags of a RecordFile into calls on the plain or the encrypted file functions, so the
 * record templates can work on text alone.
 */
#include "layout/record_file.h"

#include <system_error>

#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "utils/utf8.h"

namespace quillmere::layout {

namespace fs = std::filesystem;

namespace {

// A link that leads nowhere shows the difference: kNothingAtPath sees the link and lets the reader
// fail, while kNoTarget reports no file. kReaderError answers false, so the reader meets the
// missing path itself.
bool no_file_there(const RecordFile& file) {
  std::error_code ec;
  switch (file.missing) {
    case MissingFile::kNothingAtPath:
      return fs::symlink_status(file.path, ec).type() == fs::file_type::not_found;
    case MissingFile::kNoTarget:
      return !fs::exists(file.path, ec);
    case MissingFile::kReaderError:
      break;
  }
  return false;
}

}  // namespace

Result<std::optional<std::string>> read_record_text(const RecordFile& file) {
  if (no_file_there(file)) return std::optional<std::string>{};
  Result<std::string> bytes = file.sealed ? crypto::read_encrypted_file(file.path) : fsio::read_file(file.path);
  if (!bytes) return fail(bytes.error());
  return std::optional<std::string>(file.lossy_utf8 ? utils::utf8_lossy(*bytes) : std::move(*bytes));
}

Status write_record_text(const RecordFile& file, std::string_view text) {
  return file.sealed ? crypto::write_encrypted_file(file.path, text) : fsio::atomic_replace(file.path, text);
}

Status append_record_text(const RecordFile& file, std::string_view bytes) { return fsio::append(file.path, bytes); }

Status cut_record_text(const RecordFile& file, std::uint64_t size) { return fsio::truncate_file(file.path, size); }

// Members are built in declaration order and released in reverse, so the gate is taken before the
// path lock. Swapping the two fields in the class would swap the lock order.
RecordUpdateLock::RecordUpdateLock(const RecordFile& file)
    : gate_(file.sealed ? std::optional<crypto::SealedIoGuard>(std::in_place) : std::nullopt),
      path_lock_(file.path) {}

}  // namespace quillmere::layout
