/*
 * Keeps MCP sessions by key and hands a stored one back until it is removed or replaced. One
 * process-wide host owns both the registry and the threads its sessions read on. At exit the
 * registry is emptied first, and the threads are stopped early only if that takes too long.
 */
#include "mcp_host/registry.h"

#include <future>
#include <vector>

namespace quillmere::mcp_host {

using namespace std::chrono_literals;

McpResult<McpSession> SessionRegistry::get_or_spawn(const SessionKey& key, const SpawnSpec& spawn_request) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(key); it != sessions_.end()) return it->second;
  }
  auto session = McpSession::spawn(threads_, spawn_request, limits_);
  if (!session) return session;
  // The lock was released during the start, so two callers that both found no entry each start a
  // server. The later insert replaces the earlier one, whose caller still holds the session it
  // started.
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign(key, *session);
  return session;
}

void SessionRegistry::invalidate(const SessionKey& key) {
  std::optional<McpSession> gone;  // ends outside the lock
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(key); it != sessions_.end()) {
    gone = std::move(it->second);
    sessions_.erase(it);
  }
}

void SessionRegistry::invalidate_if(const SessionKey& key, const McpSession& session) {
  std::optional<McpSession> gone;
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(key); it != sessions_.end() && it->second.same_as(session)) {
    gone = std::move(it->second);
    sessions_.erase(it);
  }
}

std::optional<McpSession> SessionRegistry::take_session(const SessionKey& key) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  // The session is handed over still running; shutting it down is up to the caller.
  McpSession session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

std::optional<std::int64_t> SessionRegistry::last_used(const SessionKey& key) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.last_used_ms();
}

void SessionRegistry::shutdown_all() {
  std::map<SessionKey, McpSession> all;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the map in one step, so the shutdowns below run without the lock and a
    // concurrent look-up finds no session that is about to end.
    all.swap(sessions_);
  }
  for (auto& [key, session] : all) session.shutdown();
}

namespace {

// The order of the members matters: the registry refers to the threads, so they are built before
// it and destroyed after it.
struct Host {
  app::ThreadGroup threads{"mcp-host"};
  SessionRegistry sessions{threads};
};

Host& host() {
  static Host h;
  return h;
}

}  // namespace

SessionRegistry& registry() { return host().sessions; }

app::ThreadGroup& mcp_threads() { return host().threads; }

void shutdown_mcp_sessions_at_exit() {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Declared after the promise, so its destructor joins the worker before the promise it refers to
  // goes away. That join also means the function returns only when shutdown_all has finished, even
  // after the 3 second wait has run out.
  std::jthread worker([&done] {
    registry().shutdown_all();
    done.set_value();
  });
  // Servers slow to end are stopped with their readers; the shutdowns waiting on them then return.
  if (finished.wait_for(3s) != std::future_status::ready) host().threads.stop();
}

void stop_mcp_readers() { host().threads.stop(); }

}  // namespace quillmere::mcp_host
