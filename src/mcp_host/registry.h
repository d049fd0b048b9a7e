// The headless MCP sessions, at most one per key (app id and mode word), so that calls from
// agents and from the page reuse a running server. The lock is held only for look-ups, inserts
// and removals, never across a start or a call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/lanes.h"
#include "mcp_host/session.h"

namespace quillmere::mcp_host {

// (app id, mode word); the page's commands use the mode "host".
using SessionKey = std::pair<std::string, std::string>;

// Whether a call may run a second time after its server died under it. Only a call that changes
// nothing may: a server that died after applying a batch of edits would otherwise apply it twice.
enum class CallEffect { ReadOnly, Changes };

class SessionRegistry {
 public:
  // Sessions read on `threads`, which must outlive the registry's sessions.
  explicit SessionRegistry(app::ThreadGroup& threads, SessionLimits limits = {},
                           std::chrono::milliseconds restart_pause = std::chrono::milliseconds(500))
      : threads_(threads), limits_(limits), restart_pause_(restart_pause) {}

  // The key's session, whether or not its server still runs; else a new one.
  McpResult<McpSession> get_or_spawn(const SessionKey& key, const SpawnSpec& spawn_request);

  // Runs `call` on the key's session. A session that failed it and is no longer sound (its server
  // died or did not answer in time) is dropped, so the next call starts a fresh one. When the
  // server died (Died, Closed) and the call is ReadOnly, a fresh session is started after the
  // restart pause and the call runs once more; that outcome is final.
  template <class T>
  McpResult<T> call_with_restart(const SessionKey& key, const SpawnSpec& spawn_request, CallEffect effect,
                                 const std::function<McpResult<T>(McpSession&)>& call) {
    auto session = get_or_spawn(key, spawn_request);
    if (!session) return std::unexpected(session.error());
    McpResult<T> outcome = call(*session);
    if (outcome) return outcome;
    const bool died = outcome.error().kind == McpError::Kind::Died || outcome.error().kind == McpError::Kind::Closed;
    if (died || outcome.error().kind == McpError::Kind::Timeout || !session->alive()) invalidate_if(key, *session);
    if (!died || effect != CallEffect::ReadOnly) return outcome;
    std::this_thread::sleep_for(restart_pause_);
    session = get_or_spawn(key, spawn_request);
    if (!session) return std::unexpected(session.error());
    outcome = call(*session);
    if (!outcome && !session->alive()) invalidate_if(key, *session);
    return outcome;
  }

  void invalidate(const SessionKey& key);
  std::optional<McpSession> take_session(const SessionKey& key);
  // The session's last use in Unix milliseconds (0 before its first request); none without one.
  std::optional<std::int64_t> last_used(const SessionKey& key);
  // Takes every session out and shuts each down in turn.
  void shutdown_all();

 private:
  // Drops the key's entry only while it still holds `session` (another caller may have put a
  // fresh one there meanwhile).
  void invalidate_if(const SessionKey& key, const McpSession& session);

  app::ThreadGroup& threads_;
  SessionLimits limits_;
  std::chrono::milliseconds restart_pause_;
  std::mutex mutex_;
  std::map<SessionKey, McpSession> sessions_;
};

// The program's registry, created on first use; its sessions read on the MCP host's threads.
SessionRegistry& registry();
// The MCP host's threads (session readers and the live bridge's watchers), stopped by
// stop_mcp_readers.
app::ThreadGroup& mcp_threads();

// At exit: shuts every session down, giving up after 3 seconds (the rest are stopped with the
// readers by stop_mcp_readers).
void shutdown_mcp_sessions_at_exit();
// Stops and joins the sessions' reader threads (stopping every server still running).
void stop_mcp_readers();

}  // namespace quillmere::mcp_host
