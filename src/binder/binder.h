// The session binder: ties one chat session of one agent (the binding key: agent id, session id,
// compared exactly) to a confined file scope. For a key it resolves the whitelist, starts a
// Landlock-confined executor child for exactly that whitelist, issues the capability token the
// child accepts and registers both in the executor registry, through which the agent's file
// operations are routed from then on. A changed scope replaces the child, and so does the next
// bind of a key whose child has ended (killed or crashed: its operations fail until then); an
// unbound key has no child, and its file operations are refused (NoExecutor), never run with the
// program's rights.
//
// Binding commands of one key run one at a time (a lock per key from the scope comparison to the
// last map write), so overlapping first binds start one child and the registry entry, the
// stored whitelist and the root always come from the same bind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "executor/registry.h"
#include "security/token.h"
#include "security/whitelist.h"

namespace quillmere::binder {

// The result of a successful bind, for the UI {"folder", "snapshot_hex"}.
struct BoundInfo {
  std::string folder;
  std::string snapshot_hex;  // 64 lower-case hex digits of the live executor's whitelist snapshot
  bool operator==(const BoundInfo&) const = default;
};
nlohmann::json to_json(const BoundInfo& info);

// The workspace id when given, else the ephemeral folder path when given, else "".
std::string workspace_id_or_ephemeral(const std::optional<std::string>& workspace_id,
                                      const std::optional<std::string>& ephemeral_folder_path);

class Binder {
 public:
  // `executable` is the program the executor children are started from.
  Binder(std::shared_ptr<executor::ExecutorRegistry> registry, std::filesystem::path executable);
  // The process's binder: the registry audits to <data>/audit/fs_ops.binl when the data directory
  // is known now (in memory otherwise, for the whole run); children start from /proc/self/exe.
  static std::shared_ptr<Binder> create();

  // (Re)binds the key to the scope of the agent's configuration and the session's workspace or
  // ephemeral folder. None when no scope resolves: the key is unbound then.
  Result<std::optional<BoundInfo>> bind_session_sandbox(const std::string& agent_id, const std::string& session_id,
                                                        const std::optional<std::string>& workspace_id,
                                                        const std::optional<std::string>& ephemeral_folder_path);
  // Binds the key to exactly this folder, read and write, replacing any scope; the folder becomes
  // the session's root.
  Result<BoundInfo> bind_folder(const std::string& agent_id, const std::string& session_id, const std::string& folder);
  // Widens the key's current whitelist by one read-write folder (a new child); the root stays.
  Result<BoundInfo> elevate_binding(const std::string& agent_id, const std::string& session_id,
                                    const std::string& additional_path);
  // Unbinds the key; its child ends when the last operation in flight lets go of it.
  void revoke_binding(const std::string& agent_id, const std::string& session_id);
  // Unbinds the session for every agent (the chat session was deleted).
  void revoke_session(const std::string& session_id);
  // Unbinds every key (the program exits).
  void revoke_all();

  std::optional<std::string> session_root(const std::string& agent_id, const std::string& session_id) const;
  std::optional<security::Whitelist> whitelist(const std::string& agent_id, const std::string& session_id) const;
  const std::shared_ptr<executor::ExecutorRegistry>& registry() const { return registry_; }
  // The program the executor children are started from.
  const std::filesystem::path& executable() const { return executable_; }

 private:
  using Key = std::pair<std::string, std::string>;
  std::shared_ptr<std::mutex> key_lock(const Key& key);
  Result<std::unique_ptr<executor::Executor>> spawn(const Key& key, security::Whitelist whitelist) const;
  // Registers a started child with a fresh token and stores its whitelist; gives its snapshot hex.
  std::string install(const Key& key, std::unique_ptr<executor::Executor> executor, security::Whitelist whitelist);
  void set_root(const Key& key, std::optional<std::string> root);

  std::shared_ptr<executor::ExecutorRegistry> registry_;
  security::TokenIssuer issuer_;
  mutable std::mutex whitelists_mutex_;
  std::map<Key, security::Whitelist> whitelists_;
  mutable std::mutex roots_mutex_;
  std::map<Key, std::string> session_roots_;
  std::filesystem::path executable_;
  std::mutex key_locks_mutex_;
  std::map<Key, std::shared_ptr<std::mutex>> key_locks_;
};

// Told of every binding a binder revokes (agent id, session id), after the key is unbound: what
// still runs for the session (its commands and shells) ends with its binding. Set at start.
void set_revoke_listener(std::function<void(const std::string& agent_id, const std::string& session_id)> listener);

// The process's binder, made on first use (the boot step makes it once the data directory is
// exported).
std::shared_ptr<Binder> process_binder();
// Ends every bound session's child (exit sequence).
void stop_session_binder();

}  // namespace quillmere::binder
