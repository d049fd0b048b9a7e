// How the audit records of routed file operations reach the disk.
//
// Every record is appended to the log (memory and, when there is one, the log file) before the
// operation's answer goes back to the tool: from then on no crash or kill of the program loses
// it. What differs is when the file's bytes are synced:
//
//   - an operation that may change the user's files (write, create, folder, delete, rename) is
//     answered only once its record is synced. Concurrent operations share the sync (group
//     commit): a sync that starts after a record was written covers it, so a waiter whose record
//     a sync already covered returns without one of its own;
//   - the record of any other operation (reads, listings, searches, denials of those) is synced
//     by the committer's flusher within `bound` of its append, so only a power loss or a kernel
//     crash inside that window can lose it. A sync of a changing operation covers them too.
//
// The flusher is this object's own thread, started with the first record it has to sync; stop()
// (and the destructor) syncs what is left and joins it, after which every record is synced
// before its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "security/audit.h"

namespace quillmere::executor {

// The process's audit log: the in-memory chain and its persistent mirror, behind one lock.
struct AuditLog {
  std::mutex mutex;
  security::InMemoryAuditSink sink;
};

class AuditCommitter {
 public:
  static constexpr std::chrono::milliseconds kDefaultBound{50};

  explicit AuditCommitter(std::shared_ptr<AuditLog> log, std::chrono::milliseconds bound = kDefaultBound);
  ~AuditCommitter();
  AuditCommitter(const AuditCommitter&) = delete;
  AuditCommitter& operator=(const AuditCommitter&) = delete;

  // Appends the record; with `durable` returns only once it is synced.
  void commit(security::FsAuditRecord record, bool durable);
  // Makes the log file's check of the next append ahead of it (PersistentAuditSink::
  // prepare_append), for a caller that has time to spare before its commit (waiting for the
  // child's answer). The record, its frame and the chain are the same with or without it.
  void prepare();
  // Syncs every record appended so far.
  void flush();
  // Syncs what is left and ends the flusher.
  void stop();

  // Syncs done so far (for tests of the group commit).
  std::uint64_t syncs() const { return syncs_.load(); }

 private:
  void sync_through(std::uint64_t seq);
  void run(std::stop_token stop);

  std::shared_ptr<AuditLog> log_;
  std::chrono::milliseconds bound_;
  // The log file's path, known once the first record was appended; none without a file.
  std::optional<std::filesystem::path> file_;
  std::atomic<std::uint64_t> written_{0};  // records appended
  std::atomic<std::uint64_t> syncs_{0};
  std::mutex sync_mutex_;                  // one sync at a time
  std::atomic<std::uint64_t> synced_{0};   // records covered by a finished sync (set under sync_mutex_)

  std::mutex flusher_mutex_;
  std::condition_variable_any wake_;   // the flusher waits here for a record to sync
  std::condition_variable_any pause_;  // and here for the bound to pass (only a stop wakes it)
  bool idle_ = false;                  // waiting on wake_: a new record must wake it
  bool stopped_ = false;
  std::jthread flusher_;
};

}  // namespace quillmere::executor
