// The executor of every bound chat session (key: agent id, session id) with the token its child
// accepts, and route_fs_op, the one road of an agent's file operation: find the executor (waiting
// up to 5 seconds while the session's executor is being started), send the operation, audit the
// child's decision (durable before the answer for an operation that may change files, within
// the committer's bound for the others: audit_commit.h), give back the result. Plugins always
// get a result, never an error.
//
// The wait for a starting executor sleeps until the registry changes: insert (the executor is
// up) and clear_pending (its start ended, failed or not) wake every waiter, which looks again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include "executor/audit_commit.h"
#include "executor/sandboxer.h"
#include "security/audit.h"

namespace quillmere::executor {

struct ExecutorEntry {
  std::mutex mutex;
  std::unique_ptr<Executor> executor;
  std::string token;
};

class ExecutorRegistry {
 public:
  ExecutorRegistry();
  static std::shared_ptr<ExecutorRegistry> with_persistent_audit(const std::filesystem::path& data_dir);

  using Audit = AuditLog;
  std::shared_ptr<Audit> audit() const { return audit_; }
  // How the records of routed operations reach the disk (audit_commit.h).
  AuditCommitter& audit_committer() const { return *committer_; }

  void insert(const std::string& agent_id, const std::string& session_id, std::unique_ptr<Executor> executor,
              std::string token);
  std::shared_ptr<ExecutorEntry> remove(const std::string& agent_id, const std::string& session_id);
  std::shared_ptr<ExecutorEntry> lookup_entry(const std::string& agent_id, const std::string& session_id) const;
  // Whether the key has an executor that can still answer (Executor::ended); one busy with a
  // request counts as serving, its request reports for itself.
  bool serves(const std::string& agent_id, const std::string& session_id) const;
  bool is_pending(const std::string& agent_id, const std::string& session_id) const;
  bool mark_pending(const std::string& agent_id, const std::string& session_id);
  void clear_pending(const std::string& agent_id, const std::string& session_id);
  Status refresh_token(const std::string& agent_id, const std::string& session_id, const std::string& expected_snapshot_hex,
                       std::string token);

  // How long one operation may take in the child before it is stopped.
  std::chrono::milliseconds request_limit{std::chrono::seconds(60)};
  std::chrono::milliseconds pending_wait{std::chrono::seconds(5)};

  // Waits until the key has an entry or is no longer pending, for at most pending_wait, or until
  // `stop` fires; the key's entry then, or null. Returns at once when the key is not pending.
  std::shared_ptr<ExecutorEntry> wait_for_start(const std::string& agent_id, const std::string& session_id,
                                                std::stop_token stop = {}) const;

 private:
  // Wakes the waiters of wait_for_start after the map or the pending set changed.
  void signal_change();

  using Key = std::pair<std::string, std::string>;
  mutable std::mutex map_mutex_;
  std::map<Key, std::shared_ptr<ExecutorEntry>> entries_;
  mutable std::mutex pending_mutex_;
  std::set<Key> pending_;
  // Taken alone, never with another of the registry's locks: a change count that waiters compare
  // to know that something happened while they were looking.
  mutable std::mutex change_mutex_;
  mutable std::condition_variable_any changed_;
  std::uint64_t changes_ = 0;
  std::shared_ptr<Audit> audit_;
  std::unique_ptr<AuditCommitter> committer_;
};

// An operation sent to a session's executor, its answer taken by finish(): the caller may do
// other work in between. The executor stays locked from the send to finish(), so one request is
// in flight per executor as always, and its time limit (request_limit) counts from the send.
// While the child works, the audit log makes the check of its next append ahead of it
// (AuditCommitter::prepare). finish() gives what route_fs_op gives, the answer's record
// committed first; one left unfinished is finished when destroyed (its record committed, its
// result dropped), so the stream stays in step and what the child did is on record.
class SentFsOp {
 public:
  SentFsOp(ExecutorRegistry& registry, std::string agent_id, std::string session_id,
           std::shared_ptr<ExecutorEntry> entry, FsOpRequest request);
  ~SentFsOp();
  SentFsOp(const SentFsOp&) = delete;
  SentFsOp& operator=(const SentFsOp&) = delete;

  FsOpResult finish();

 private:
  ExecutorRegistry& registry_;
  std::string agent_id_;
  std::string session_id_;
  FsOpKind kind_;
  std::string path_;
  std::shared_ptr<ExecutorEntry> entry_;
  std::unique_lock<std::mutex> lock_;
  IoResult<void> sent_;
  bool finished_ = false;
};

// The request sent to the session's executor if one is up now, without waiting for one that is
// starting (route_fs_op waits); null when none is.
std::unique_ptr<SentFsOp> send_fs_op(ExecutorRegistry& registry, const std::string& agent_id,
                                     const std::string& session_id, FsOpRequest request);

// `stop` ends the wait for a starting executor early (the call was aborted, the program exits);
// the operation is then denied as when no executor came up.
FsOpResult route_fs_op(ExecutorRegistry& registry, const std::string& agent_id, const std::string& session_id, FsOp op,
                       std::stop_token stop = {});

}  // namespace quillmere::executor
