// The persistent file-operation audit log <data>/audit/fs_ops.binl: frames one after another,
//
//   offset 0  4 bytes  body length n, u32 little-endian
//   offset 4  1 byte   flag: 1 = the payload is an encrypted blob (crypto/blob.h), else plain
//   offset 5  n bytes  body: payload, then the 32-byte link hash of the record
//
// The payload is the record's binary form (audit.h), sealed with the master key while the vault
// is unlocked. The link hash is FsAuditChain::hash_of(previous frame's link hash, record), the
// first frame chaining from 32 zero bytes, so an altered, swapped or dropped frame (other than
// the last) fails the check on load. Hashes stay readable while the vault is locked, so a
// sealed frame that cannot be opened is stepped over and the frames after it are still checked.
//
// Loading streams the file frame by frame and keeps only the chain's tail, so memory does not
// grow with the log. A frame cut short at the end of the file (a crash during an append) is
// moved to "fs_ops.binl.torn" and cut off before this sink appends, so later frames never hide
// behind it (a frame header that is no frame of this log is handled the same way). The file itself is
// append-only and grows by one frame (about 110 bytes plus the path) per decided operation.
//
// A password change re-seals the sealed frames through the re-key participant below; the link
// hashes cover the records, not their sealing, so the chain is unchanged. Appends and scans run
// inside the sealed-I/O gate (crypto/sealed_io_gate.h), so no frame is sealed under the old key
// and written after the change, and no scan meets two keys; a caller that holds a lock of its
// own around the sink takes the gate before that lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "crypto/master_key.h"
#include "fsio/file_io.h"
#include "security/audit.h"

namespace quillmere::security {

// Frames longer than this are not records of this log (a record's texts are a few kilobytes).
inline constexpr std::uint32_t kMaxAuditFrameBody = 1u << 20;

std::filesystem::path audit_path(const layout::DataDir& data_dir);

// One frame's bytes for the record chained after `prev`; empty when the record cannot be encoded.
std::string encode_audit_frame(const FsAuditRecord& record, const Hash32& prev);
// The same with the record's JSON form (audit_record_json) already at hand.
std::string encode_audit_frame(const FsAuditRecord& record, const Hash32& prev, std::string_view json);

// What a pass over the log found.
struct AuditScan {
  std::uint64_t frames = 0;       // complete frames
  std::uint64_t readable = 0;     // frames whose record was read and checked
  std::uint64_t unreadable = 0;   // sealed frames that could not be opened (vault locked)
  bool intact = true;             // every readable link matched its stored hash and its place
  Hash32 last_hash{};             // the stored link hash of the last complete frame
  std::uint64_t valid_end = 0;    // offset after the last complete frame
  std::uint64_t file_size = 0;    // bytes in the file (more than valid_end: a torn tail)
};

// Streams the log, calling `visit` (when given) with each readable record and its index among
// the complete frames. A missing file is an empty log; an unreadable one is an error.
Result<AuditScan> scan_audit_log(const std::filesystem::path& path,
                                 const std::function<void(std::uint64_t, const FsAuditRecord&)>& visit = {});

// The records of a log's contents, in file order, up to the first frame that cannot be read: a
// frame cut short, one too small to carry its link hash, a sealed one while the vault is locked
// or that does not open, or one whose record does not decode. Nothing after such a frame is
// returned, even a readable one. The link hashes are not checked here (scan_audit_log does).
std::vector<FsAuditRecord> decode_audit_records(std::string_view bytes);

// Up to `limit` readable records from the frame index `first` on (paged reading).
Result<std::vector<FsAuditRecord>> read_audit_page(const std::filesystem::path& path, std::uint64_t first,
                                                   std::size_t limit);

// The log's bytes with every sealed frame opened with old_key and sealed again with new_key; the
// plain frames, the link hashes, a frame that does not open under old_key (it was unreadable
// before and stays so) and the bytes after the last complete frame are kept as they are. A
// re-sealed frame has the size it had, so a sink's offsets stay valid.
std::string reseal_audit_log(std::string_view contents, crypto::KeyView old_key, crypto::KeyView new_key);

// Registers the log with the password change's re-key registry (once at start; again is harmless).
void register_audit_log_rekey();

class PersistentAuditSink {
 public:
  explicit PersistentAuditSink(std::filesystem::path data_dir);
  ~PersistentAuditSink();
  PersistentAuditSink(const PersistentAuditSink&) = delete;
  PersistentAuditSink& operator=(const PersistentAuditSink&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Loads (once), cuts a torn tail, writes one frame: synced before it returns, or with Written
  // only handed to the kernel, for the caller to sync (fsio::sync_file of path()) later.
  Status append_fs(const FsAuditRecord& record, AuditDurability durability = AuditDurability::Synced);
  // The same with the record's JSON form (audit_record_json) already at hand; `written`, when
  // given, is set to the link of the frame once it is written.
  Status append_fs(const FsAuditRecord& record, AuditDurability durability, std::string_view json,
                   std::optional<AuditLink>* written = nullptr);
  // Makes the check of the next unsynced append (that the file at the path is still the one
  // held open) ahead of it (fsio::UnsyncedAppender::prepare); nothing when none was made yet.
  void prepare_append();
  // Loads (once) and says whether every stored link checked out, counting this sink's appends.
  Result<bool> verify();
  Status ensure_loaded();
  const AuditScan& scan() const { return scan_; }

 private:
  std::filesystem::path path_;
  bool loaded_ = false;
  AuditScan scan_;
  // The log file kept open for the unsynced appends.
  std::unique_ptr<fsio::UnsyncedAppender> appender_;
};

}  // namespace quillmere::security
