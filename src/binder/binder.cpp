/*
 * Ties an agent and session pair to a sandboxed executor child and keeps three records of the pair
 * in step: the registry's executor, the whitelist it was started with and the session's root
 * folder. Binding takes the pair's own lock, spawns a child and installs it; revoking takes the
 * same lock and clears all three. The pair's lock spans the slow spawn, while the mutexes of the
 * maps are held only for short lookups and updates. The process shares one binder, created on
 * first request and emptied by stop_session_binder.
 */
#include "binder/binder.h"

#include <chrono>

#include "executor/sandboxer.h"
#include "layout/data_folders.h"
#include "security/whitelist_build.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "workspace_v1/registry.h"

namespace quillmere::binder {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::binder";
// Each install issues a token with this lifetime, and so does a repeated bind with an unchanged
// scope.
constexpr std::chrono::seconds kTokenLifetime{3600};

}  // namespace

nlohmann::json to_json(const BoundInfo& info) {
  return nlohmann::json{{"folder", info.folder}, {"snapshot_hex", info.snapshot_hex}};
}

// A workspace id wins over an ephemeral folder. The result becomes BoundInfo's folder, so for a
// workspace that field holds the id, not a path.
std::string workspace_id_or_ephemeral(const std::optional<std::string>& workspace_id,
                                      const std::optional<std::string>& ephemeral_folder_path) {
  if (workspace_id) return *workspace_id;
  if (ephemeral_folder_path) return *ephemeral_folder_path;
  return "";
}

Binder::Binder(std::shared_ptr<executor::ExecutorRegistry> registry, std::filesystem::path executable)
    : registry_(std::move(registry)), executable_(std::move(executable)) {}

std::shared_ptr<Binder> Binder::create() {
  auto data = layout::DataDir::find();
  auto registry = data ? executor::ExecutorRegistry::with_persistent_audit(*data)
                       : std::make_shared<executor::ExecutorRegistry>();
  std::error_code ec;
  // The link gives the path of the running executable, which spawn hands to the sandboxer. The
  // process ends here if it cannot be read.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    utils::log_error(kTarget, "current_exe available");
    std::abort();
  }
  return std::make_shared<Binder>(std::move(registry), std::move(exe));
}

// Returns the mutex that serialises work on one pair, creating it on first use. Callers lock it
// after the map's mutex is released, so a slow spawn for one pair does not hold up another.
// Revoking leaves the slot in place, so the map also serves as the list of pairs that
// revoke_session and revoke_all go through.
std::shared_ptr<std::mutex> Binder::key_lock(const Key& key) {
  std::lock_guard lock(key_locks_mutex_);
  auto& slot = key_locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Only starts the child and records nothing, so a failure leaves the whitelist and root maps as
// they were. The whitelist is taken by value because callers still need theirs for install.
Result<std::unique_ptr<executor::Executor>> Binder::spawn(const Key& key, security::Whitelist whitelist) const {
  executor::LandlockSandboxer sandboxer(executable_);
  return sandboxer.spawn_executor(executor::SandboxConfig{key.first, key.second, std::move(whitelist)});
}

std::string Binder::install(const Key& key, std::unique_ptr<executor::Executor> executor,
                            security::Whitelist whitelist) {
  // The snapshot must be read before the executor is moved into the registry. The token is issued
  // for this same snapshot, and its hex form is what callers report. Callers hold the pair's lock,
  // so the registry entry and the stored whitelist change without another bind of the pair coming
  // between.
  const security::SnapshotId snapshot = executor->snapshot();
  const std::string hex = security::snapshot_hex(snapshot);
  std::string token = issuer_.issue(key.first, key.second, snapshot, kTokenLifetime);
  registry_->insert(key.first, key.second, std::move(executor), std::move(token));
  std::lock_guard lock(whitelists_mutex_);
  whitelists_[key] = std::move(whitelist);
  return hex;
}

void Binder::set_root(const Key& key, std::optional<std::string> root) {
  std::lock_guard lock(roots_mutex_);
  if (root) {
    session_roots_[key] = std::move(*root);
  } else {
    session_roots_.erase(key);
  }
}

Result<std::optional<BoundInfo>> Binder::bind_session_sandbox(const std::string& agent_id,
                                                              const std::string& session_id,
                                                              const std::optional<std::string>& workspace_id,
                                                              const std::optional<std::string>& ephemeral_folder_path) {
  const Key key{agent_id, session_id};
  auto data = layout::DataDir::locate("QuillmereData directory not found.");
  if (!data) return fail(data.error());
  auto resolved = security::resolve_agent_whitelist(*data, agent_id, workspace_id, ephemeral_folder_path);
  std::optional<std::string> root;
  if (workspace_id) {
    root = workspace_v1::resolve_workspace_path_sync(*data, *workspace_id);
  } else if (ephemeral_folder_path) {
    root = *ephemeral_folder_path;
  }
  // A root that touches the instance data is dropped without failing the bind; the session then
  // simply gets no new root.
  if (root && security::path_touches_instance_data(*data, *root)) root.reset();

  auto guard = key_lock(key);
  std::lock_guard serial(*guard);
  // Having no scope is a valid result, not an error: the pair loses its executor, whitelist and
  // root, and the caller gets a success without a value.
  if (!resolved) {
    utils::log_warn(kTarget,
                    "[sandbox-bind] agent={} session={}: NO SCOPE resolved (whitelist None) — revoking any executor, "
                    "FS ops will deny NoExecutor",
                    agent_id, session_id);
    registry_->remove(agent_id, session_id);
    {
      std::lock_guard lock(whitelists_mutex_);
      whitelists_.erase(key);
    }
    set_root(key, std::nullopt);
    return std::optional<BoundInfo>{};
  }

  const security::SnapshotId snapshot = resolved->snapshot();
  const std::string hex = security::snapshot_hex(snapshot);
  bool unchanged = false;
  {
    std::lock_guard lock(whitelists_mutex_);
    auto it = whitelists_.find(key);
    // Whitelists are compared by snapshot, so binding the same scope again keeps the running child
    // instead of starting another.
    unchanged = it != whitelists_.end() && it->second.snapshot() == snapshot;
  }
  const std::string folder = workspace_id_or_ephemeral(workspace_id, ephemeral_folder_path);
  // The same scope whose child has ended (killed, crashed) is bound anew: its entry goes, so the
  // session's operations wait for the new child instead of failing on the dead one.
  if (unchanged && !registry_->serves(agent_id, session_id)) {
    utils::log_warn(kTarget, "[sandbox-bind] agent={} session={}: executor gone (snapshot {}) — starting a new one",
                    agent_id, session_id, hex);
    registry_->remove(agent_id, session_id);
    unchanged = false;
  }
  if (unchanged) {
    utils::log_info(kTarget, "[sandbox-bind] agent={} session={}: snapshot unchanged ({}) — no-op", agent_id,
                    session_id, hex);
    // The child stays, but its token has a limited life, so a new one is issued for the same
    // snapshot. If the refresh fails, that is only logged and the bind still succeeds.
    std::string token = issuer_.issue(agent_id, session_id, snapshot, kTokenLifetime);
    if (auto refreshed = registry_->refresh_token(agent_id, session_id, hex, std::move(token)); !refreshed) {
      utils::log_warn(kTarget, "[sandbox-bind] agent={} session={}: token refresh FAILED — {}", agent_id, session_id,
                      refreshed.error());
    }
    // Without a root, the stored one is kept here; after a spawn, by contrast, a missing root
    // clears it.
    if (root) set_root(key, std::move(root));
    return std::optional<BoundInfo>{BoundInfo{folder, hex}};
  }

  // Both ways out below clear this mark. An added return between here and there must do the same,
  // or the pair would stay marked as starting.
  registry_->mark_pending(agent_id, session_id);
  utils::log_info(kTarget, "[sandbox-bind] agent={} session={}: spawning executor ({} whitelist entries)", agent_id,
                  session_id, resolved->entries.size());
  // Passes a copy, because the whitelist is moved into install once the child is running.
  auto spawned = spawn(key, *resolved);
  if (!spawned) {
    registry_->clear_pending(agent_id, session_id);
    utils::log_error(kTarget, "[sandbox-bind] agent={} session={}: executor spawn FAILED — {}", agent_id, session_id,
                     spawned.error());
    return fail(spawned.error());
  }
  // Taken from the child itself, and before install moves it away.
  const std::string live = security::snapshot_hex((*spawned)->snapshot());
  utils::log_info(kTarget, "[sandbox-bind] agent={} session={}: executor REGISTERED (snapshot {})", agent_id,
                  session_id, live);
  // The entry goes in before the pending mark is cleared, so an operation waiting for the start
  // finds the new child instead of giving up.
  install(key, std::move(*spawned), std::move(*resolved));
  registry_->clear_pending(agent_id, session_id);
  set_root(key, std::move(root));
  return std::optional<BoundInfo>{BoundInfo{folder, live}};
}

Result<BoundInfo> Binder::bind_folder(const std::string& agent_id, const std::string& session_id,
                                      const std::string& folder) {
  const Key key{agent_id, session_id};
  // The check applies only when a data directory is found; without one there is no instance data
  // to protect.
  if (auto data = layout::DataDir::find(); data && security::path_touches_instance_data(*data, folder)) {
    return fail("This folder is or contains the Quillmere instance data and cannot be bound.");
  }
  // Starts from an empty whitelist, so this binding replaces the pair's earlier scope instead of
  // adding to it.
  security::Whitelist list = security::Whitelist{}.with(folder, security::AccessMode::ReadWrite);
  auto guard = key_lock(key);
  std::lock_guard serial(*guard);
  auto spawned = spawn(key, list);
  if (!spawned) return fail(spawned.error());
  std::string hex = install(key, std::move(*spawned), std::move(list));
  set_root(key, folder);
  return BoundInfo{folder, std::move(hex)};
}

Result<BoundInfo> Binder::elevate_binding(const std::string& agent_id, const std::string& session_id,
                                          const std::string& additional_path) {
  const Key key{agent_id, session_id};
  if (auto data = layout::DataDir::find();
      data && security::path_touches_instance_data(*data, additional_path)) {
    return fail("This folder is or contains the Quillmere instance data and cannot be elevated.");
  }
  auto guard = key_lock(key);
  std::lock_guard serial(*guard);
  // Read under the pair's lock so that two elevations cannot start from the same list. If the
  // scope is A and calls add B and C, the second one sees A and B and ends with all three; without
  // the lock, one addition could be lost.
  std::optional<security::Whitelist> current = whitelist(agent_id, session_id);
  if (!current) return fail("no current binding to elevate");
  security::Whitelist widened = std::move(*current).with(additional_path, security::AccessMode::ReadWrite);
  // Landlock rules can only be tightened for a running process, so a wider scope needs a new
  // child. If it fails to start, install is not reached and the stored whitelist stays as it was.
  auto spawned = spawn(key, widened);
  if (!spawned) return fail(spawned.error());
  std::string hex = install(key, std::move(*spawned), std::move(widened));
  // The folder reported is the added path; the session's root does not change.
  return BoundInfo{additional_path, std::move(hex)};
}

namespace {

std::mutex& revoke_listener_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&, const std::string&)>& revoke_listener() {
  // The function object is never deleted, so a revoke that runs while static objects are being
  // destroyed can still use it.
  static auto* listener = new std::function<void(const std::string&, const std::string&)>();
  return *listener;
}

}  // namespace

void set_revoke_listener(std::function<void(const std::string& agent_id, const std::string& session_id)> listener) {
  std::lock_guard lock(revoke_listener_mutex());
  // There is one listener per process: a new one replaces the last, and an empty function turns
  // the notice off.
  revoke_listener() = std::move(listener);
}

void Binder::revoke_binding(const std::string& agent_id, const std::string& session_id) {
  const Key key{agent_id, session_id};
  {
    auto guard = key_lock(key);
    std::lock_guard serial(*guard);
    registry_->remove(agent_id, session_id);
    {
      std::lock_guard lock(whitelists_mutex_);
      whitelists_.erase(key);
    }
    set_root(key, std::nullopt);
  }
  std::function<void(const std::string&, const std::string&)> told;
  {
    std::lock_guard lock(revoke_listener_mutex());
    // The listener is copied here and called after both the pair's lock and the listener mutex are
    // released. It can therefore call the binder or set_revoke_listener without deadlocking. It is
    // also told about pairs that had no binding left.
    told = revoke_listener();
  }
  if (told) told(agent_id, session_id);
}

void Binder::revoke_session(const std::string& session_id) {
  std::vector<Key> keys;
  {
    // The keys are collected first because revoke_binding takes this same mutex through key_lock;
    // calling it inside the loop would deadlock.
    std::lock_guard lock(key_locks_mutex_);
    for (const auto& [key, _] : key_locks_)
      if (key.second == session_id) keys.push_back(key);
  }
  for (const Key& key : keys) revoke_binding(key.first, key.second);
}

void Binder::revoke_all() {
  std::vector<Key> keys;
  {
    std::lock_guard lock(key_locks_mutex_);
    // Works on a copy of the pairs known at this moment; a pair first used after the copy is not
    // revoked by this call.
    for (const auto& [key, _] : key_locks_) keys.push_back(key);
  }
  for (const Key& key : keys) revoke_binding(key.first, key.second);
}

std::optional<std::string> Binder::session_root(const std::string& agent_id, const std::string& session_id) const {
  std::lock_guard lock(roots_mutex_);
  auto it = session_roots_.find({agent_id, session_id});
  if (it == session_roots_.end()) return std::nullopt;
  // Returns a copy, since a reference into the map could be invalidated once the mutex is
  // released.
  return it->second;
}

std::optional<security::Whitelist> Binder::whitelist(const std::string& agent_id,
                                                     const std::string& session_id) const {
  // Takes only the map's mutex, which is why elevate_binding can call this while holding the
  // pair's lock.
  std::lock_guard lock(whitelists_mutex_);
  auto it = whitelists_.find({agent_id, session_id});
  if (it == whitelists_.end()) return std::nullopt;
  return it->second;
}

namespace {

std::mutex& process_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Binder>& process_slot() {
  static std::shared_ptr<Binder> b;
  return b;
}

}  // namespace

std::shared_ptr<Binder> process_binder() {
  std::lock_guard lock(process_mutex());
  // Creating the binder under the mutex makes callers that arrive together for the first time
  // share one binder.
  if (!process_slot()) process_slot() = Binder::create();
  return process_slot();
}

void stop_session_binder() {
  std::shared_ptr<Binder> binder;
  {
    std::lock_guard lock(process_mutex());
    // Reads the slot directly, because process_binder would create a binder just to stop it. The
    // mutex is released before revoke_all, so a revoke listener may itself ask for the process
    // binder.
    binder = process_slot();
  }
  if (binder) {
    binder->revoke_all();
    // The last audit records reach the disk and the log's flusher ends with the executors.
    binder->registry()->audit_committer().stop();
  }
}

}  // namespace quillmere::binder
