#include "executor/audit_commit.h"

#include "crypto/sealed_io_gate.h"
#include "fsio/file_io.h"
#include "security/audit_store.h"
#include "utils/log.h"

namespace quillmere::executor {

AuditCommitter::AuditCommitter(std::shared_ptr<AuditLog> log, std::chrono::milliseconds bound)
    : log_(std::move(log)), bound_(bound) {
  std::lock_guard lock(log_->mutex);
  if (const security::PersistentAuditSink* mirror = log_->sink.mirror()) file_ = mirror->path();
}

AuditCommitter::~AuditCommitter() { stop(); }

void AuditCommitter::commit(security::FsAuditRecord record, bool durable) {
  std::uint64_t seq = 0;
  {
    crypto::SealedIoGuard gate;  // the gate before the log's lock, as every sealing store takes them
    std::lock_guard lock(log_->mutex);
    (void)log_->sink.append_fs(std::move(record),
                               file_ ? security::AuditDurability::Written : security::AuditDurability::Synced);
    seq = ++written_;
  }
  if (!file_) return;
  if (!durable) {
    std::lock_guard lock(flusher_mutex_);
    if (!stopped_) {
      if (!flusher_.joinable()) flusher_ = std::jthread([this](std::stop_token stop) { run(stop); });
      // A flusher waiting out its bound syncs this record with the others; only an idle one is woken.
      if (idle_) wake_.notify_one();
      return;
    }
  }
  sync_through(seq);
}

void AuditCommitter::prepare() {
  if (!file_) return;
  std::lock_guard lock(log_->mutex);
  log_->sink.prepare_append();
}

void AuditCommitter::flush() {
  if (file_) sync_through(written_.load());
}

void AuditCommitter::stop() {
  {
    std::lock_guard lock(flusher_mutex_);
    stopped_ = true;
  }
  if (flusher_.joinable()) {
    flusher_.request_stop();
    flusher_.join();
  }
  flush();
}

void AuditCommitter::sync_through(std::uint64_t seq) {
  std::lock_guard lock(sync_mutex_);
  if (synced_.load() >= seq) return;  // a sync that began after this record was written covered it
  // Read before the sync starts: every record counted here is in the file already.
  const std::uint64_t target = written_.load();
  if (Status st = fsio::sync_file(*file_); !st)
    utils::log_warn(security::kAuditLogTarget, "audit log sync failed (records kept in the file): {}", st.error());
  ++syncs_;
  synced_.store(target);
}

void AuditCommitter::run(std::stop_token stop) {
  std::unique_lock lock(flusher_mutex_);
  for (;;) {
    const auto pending = [&] { return written_.load() > synced_.load(); };
    idle_ = true;
    const bool woken = wake_.wait(lock, stop, pending);
    idle_ = false;
    if (!woken) return;  // stopped: stop() syncs the rest
    // Records written from now until the bound share this one sync.
    pause_.wait_for(lock, stop, bound_, [] { return false; });
    lock.unlock();
    flush();
    lock.lock();
  }
}

}  // namespace quillmere::executor
