// The executor of every bound chat session (key: agent id, session id) with the token its child
// accepts, and route_fs_op, the one road of an agent's file operation: find the executor (waiting
// up to 5 seconds while the session's executor is being started), send the operation, audit the
// child's decision, give back the result. Plugins always get a result, never an error.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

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

  struct Audit {
    std::mutex mutex;
    security::InMemoryAuditSink sink;
  };
  std::shared_ptr<Audit> audit() const { return audit_; }

  void insert(const std::string& agent_id, const std::string& session_id, std::unique_ptr<Executor> executor,
              std::string token);
  std::shared_ptr<ExecutorEntry> remove(const std::string& agent_id, const std::string& session_id);
  std::shared_ptr<ExecutorEntry> lookup_entry(const std::string& agent_id, const std::string& session_id) const;
  bool is_pending(const std::string& agent_id, const std::string& session_id) const;
  bool mark_pending(const std::string& agent_id, const std::string& session_id);
  void clear_pending(const std::string& agent_id, const std::string& session_id);
  Status refresh_token(const std::string& agent_id, const std::string& session_id, const std::string& expected_snapshot_hex,
                       std::string token);

  // How long one operation may take in the child before it is stopped.
  std::chrono::milliseconds request_limit{std::chrono::seconds(60)};
  std::chrono::milliseconds pending_wait{std::chrono::seconds(5)};

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex map_mutex_;
  std::map<Key, std::shared_ptr<ExecutorEntry>> entries_;
  mutable std::mutex pending_mutex_;
  std::set<Key> pending_;
  std::shared_ptr<Audit> audit_;
};

FsOpResult route_fs_op(ExecutorRegistry& registry, const std::string& agent_id, const std::string& session_id, FsOp op);

}  // namespace quillmere::executor
