/*
 * Keeps one shared entry per agent and session and carries file operations through it to that
 * session's executor. An operation goes through lookup, lock of the entry, token stamp, send,
 * await, unlock and audit commit; SentFsOp holds the steps from the lock on, and route_fs_op adds
 * the wait for a starting executor and the denial when none comes up. The map, the pending set and
 * the change count each have their own mutex, while an entry's mutex guards its token and its
 * conversation with the child.
 */
#include "executor/registry.h"

#include <fmt/format.h>

#include "security/audit_store.h"
#include "utils/log.h"

namespace quillmere::executor {

namespace {
constexpr std::string_view kTarget = "quillmere_engine::routing";

void log_deny(const std::string& agent, const std::string& session, FsOpKind kind, const std::string& path,
              DenyReason reason) {
  utils::log_warn(kTarget, "[sandbox-deny] agent={} session={} op={} path={} reason={}", agent, session,
                  security::fs_op_kind_name(kind), path, security::deny_reason_name(reason));
}
// The operations whose record must be on the disk before their answer: they may have changed
// the user's files.
bool changes_files(FsOpKind kind) {
  // A new kind that alters files must be listed here: the default answers false, so it would be
  // committed without the demand for durability and the compiler may not point it out.
  switch (kind) {
    case FsOpKind::Write:
    case FsOpKind::CreateDir:
    case FsOpKind::Delete:
    case FsOpKind::Rename:
    case FsOpKind::CreateNew: return true;
    default: return false;
  }
}

}  // namespace

ExecutorRegistry::ExecutorRegistry()
    : audit_(std::make_shared<Audit>()), committer_(std::make_unique<AuditCommitter>(audit_)) {}

std::shared_ptr<ExecutorRegistry> ExecutorRegistry::with_persistent_audit(const std::filesystem::path& data_dir) {
  auto r = std::make_shared<ExecutorRegistry>();
  r->audit_->sink = security::InMemoryAuditSink().with_persistent_mirror(std::make_unique<security::PersistentAuditSink>(data_dir));
  // The constructor already built a committer over this log; a new one is made after the sink is
  // swapped, so callers of audit_committer() get one created over the mirrored log.
  r->committer_ = std::make_unique<AuditCommitter>(r->audit_);
  return r;
}

void ExecutorRegistry::insert(const std::string& agent_id, const std::string& session_id,
                              std::unique_ptr<Executor> executor, std::string token) {
  auto entry = std::make_shared<ExecutorEntry>();
  entry->executor = std::move(executor);
  entry->token = std::move(token);
  std::shared_ptr<ExecutorEntry> old;
  {
    std::lock_guard lock(map_mutex_);
    // For a new key this creates a null slot, so `old` ends up null. For a key already present the
    // entry is replaced; an operation in flight on the old one holds its own reference and
    // finishes there.
    auto& slot = entries_[{agent_id, session_id}];
    old = std::move(slot);
    slot = std::move(entry);
  }
  // Comes after the map is written, so a waiter woken by it finds the new entry.
  signal_change();
  // `old` is released here, outside the lock (its child is reaped when the last user lets go).
}

std::shared_ptr<ExecutorEntry> ExecutorRegistry::remove(const std::string& agent_id, const std::string& session_id) {
  std::lock_guard lock(map_mutex_);
  auto it = entries_.find({agent_id, session_id});
  if (it == entries_.end()) return nullptr;
  // The caller receives the map's reference, so the entry is not destroyed under map_mutex_.
  auto entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

std::shared_ptr<ExecutorEntry> ExecutorRegistry::lookup_entry(const std::string& agent_id,
                                                              const std::string& session_id) const {
  std::lock_guard lock(map_mutex_);
  auto it = entries_.find({agent_id, session_id});
  return it == entries_.end() ? nullptr : it->second;
}

bool ExecutorRegistry::serves(const std::string& agent_id, const std::string& session_id) const {
  auto entry = lookup_entry(agent_id, session_id);
  if (!entry) return false;
  // Only tries the lock, because an operation holds it from send to answer and a blocking lock
  // could wait as long as request_limit.
  std::unique_lock lock(entry->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  return entry->executor && !entry->executor->ended();
}

bool ExecutorRegistry::is_pending(const std::string& agent_id, const std::string& session_id) const {
  std::lock_guard lock(pending_mutex_);
  return pending_.count({agent_id, session_id}) > 0;
}

bool ExecutorRegistry::mark_pending(const std::string& agent_id, const std::string& session_id) {
  std::lock_guard lock(pending_mutex_);
  // True only for the caller that added the key; a second one gets false while the first mark
  // stands. A mark never cleared makes each operation without an entry wait out pending_wait.
  return pending_.insert({agent_id, session_id}).second;
}

// On a successful start this belongs after insert: a waiter that sees neither an entry nor the
// mark gives up at once with null.
void ExecutorRegistry::clear_pending(const std::string& agent_id, const std::string& session_id) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_.erase({agent_id, session_id});
  }
  signal_change();
}

void ExecutorRegistry::signal_change() {
  {
    std::lock_guard lock(change_mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

std::shared_ptr<ExecutorEntry> ExecutorRegistry::wait_for_start(const std::string& agent_id,
                                                                const std::string& session_id,
                                                                std::stop_token stop) const {
  // Fixed once before the loop, so wake-ups for other keys do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + pending_wait;
  std::unique_lock lock(change_mutex_);
  for (;;) {
    // Note the count before looking: a change made while we look (without our lock) moves it,
    // and the wait below then returns at once instead of missing the wake-up.
    const std::uint64_t seen = changes_;
    lock.unlock();
    auto entry = lookup_entry(agent_id, session_id);
    if (entry || !is_pending(agent_id, session_id)) return entry;
    lock.lock();
    // With `seen` at 4, an insert during the lookups makes the count 5 and this returns true
    // without sleeping. The count covers the whole registry, so a change to another key only
    // causes one more look.
    if (!changed_.wait_until(lock, stop, deadline, [&] { return changes_ != seen; })) break;  // time up or stopped
  }
  lock.unlock();
  // One last look, for an executor inserted just as the time ran out or the stop fired.
  return lookup_entry(agent_id, session_id);
}

Status ExecutorRegistry::refresh_token(const std::string& agent_id, const std::string& session_id,
                                       const std::string& expected_snapshot_hex, std::string token) {
  auto entry = lookup_entry(agent_id, session_id);
  if (!entry)
    return fail(fmt::format("[sandbox-bind] agent={} session={}: token refresh — no live executor entry", agent_id, session_id));
  // Waits for an operation in flight to finish, so the token never changes between a request's
  // send and its answer.
  std::lock_guard lock(entry->mutex);
  const std::string live = security::snapshot_hex(entry->executor->snapshot());
  if (live != expected_snapshot_hex)
    return fail(fmt::format("[sandbox-bind] agent={} session={}: token refresh — snapshot mismatch (live {}, expected {})",
                            agent_id, session_id, live, expected_snapshot_hex));
  entry->token = std::move(token);
  return {};
}

FsOpResult route_fs_op(ExecutorRegistry& registry, const std::string& agent_id, const std::string& session_id, FsOp op,
                       std::stop_token stop) {
  const FsOpKind kind = fs_op_kind(op);
  // Copied, since `op` is moved into the request below.
  const std::string path = fs_op_path(op);
  auto entry = registry.lookup_entry(agent_id, session_id);
  if (!entry) entry = registry.wait_for_start(agent_id, session_id, std::move(stop));
  if (!entry) {
    log_deny(agent_id, session_id, kind, path, DenyReason::NoExecutor);
    // No child was asked, so the record is made here, with a zero snapshot id.
    registry.audit_committer().commit(
        FsAuditRecord::deny(agent_id, session_id, SnapshotId{}, kind, path, DenyReason::NoExecutor), false);
    return res::Denied{DenyReason::NoExecutor};
  }
  return SentFsOp(registry, agent_id, session_id, std::move(entry), FsOpRequest{{}, std::move(op)}).finish();
}

// Blocks while another operation holds the entry. A thread with an unfinished SentFsOp must not
// start a second on the same entry, since std::mutex is not recursive, and finish must run on the
// thread that constructed the object, which owns the lock. Members initialise in declaration
// order: entry_ comes before lock_, so the mutex exists when locked and outlives the lock on
// destruction.
SentFsOp::SentFsOp(ExecutorRegistry& registry, std::string agent_id, std::string session_id,
                   std::shared_ptr<ExecutorEntry> entry, FsOpRequest request)
    : registry_(registry),
      agent_id_(std::move(agent_id)),
      session_id_(std::move(session_id)),
      kind_(fs_op_kind(request.op)),
      path_(fs_op_path(request.op)),
      entry_(std::move(entry)),
      lock_(entry_->mutex) {
  // Read under the entry's lock and written over whatever token the caller put in the request.
  request.token = entry_->token;
  sent_ = entry_->executor->send(std::move(request), registry_.request_limit);
  if (sent_) registry_.audit_committer().prepare();
}

SentFsOp::~SentFsOp() {
  if (!finished_) (void)finish();
}

FsOpResult SentFsOp::finish() {
  if (finished_) return res::IoError{"executor transport error"};
  // Set before the await, so neither a second call nor the destructor waits for an answer already
  // taken.
  finished_ = true;
  // After a failed send there is no answer to wait for; the send's error takes its place.
  IoResult<FsOpResponse> resp = sent_ ? entry_->executor->await() : std::unexpected(sent_.error());
  // Released before the commit, so the next operation can use the executor while this record is
  // being written.
  lock_.unlock();
  if (!resp) return res::IoError{"executor transport error"};
  if (resp->audit) {
    if (auto* d = std::get_if<res::Denied>(&resp->result)) log_deny(agent_id_, session_id_, kind_, path_, d->reason);
    registry_.audit_committer().commit(std::move(*resp->audit), changes_files(kind_));
  }
  return std::move(resp->result);
}

std::unique_ptr<SentFsOp> send_fs_op(ExecutorRegistry& registry, const std::string& agent_id,
                                     const std::string& session_id, FsOpRequest request) {
  auto entry = registry.lookup_entry(agent_id, session_id);
  // Unlike route_fs_op, a missing executor leaves no log line or audit record here; the caller has
  // to handle null.
  if (!entry) return nullptr;
  return std::make_unique<SentFsOp>(registry, agent_id, session_id, std::move(entry), std::move(request));
}

}  // namespace quillmere::executor
