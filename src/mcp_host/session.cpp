/*
 * Starts an MCP server as a child process, takes it through the handshake and turns its answers
 * into results or McpError values. spawn() builds the shared State, starts the connection, sends
 * `initialize`, then the `notifications/initialized` message, and only then hands out the session.
 * Later requests go through raw_request(), which refuses them once `closed` is set and passes
 * failures to State::error_of(). The connection's callbacks add the server's standard-error lines
 * to a buffer that error_of() quotes when the server dies.
 */
#include "mcp_host/session.h"

#include <atomic>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "json_rpc/connection.h"

namespace quillmere::mcp_host {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kStderrLinesKept = 200;
constexpr std::size_t kStderrLinesShown = 8;

// Written by the connection's callback and read by whoever builds an error or asks for
// stderr_tail(), so both methods take the mutex. When 200 lines are held, add() drops the oldest
// before it appends, which bounds the count of lines but not their length.
struct StderrLines {
  mutable std::mutex mutex;
  std::deque<std::string> lines;

  void add(std::string_view line) {
    std::lock_guard lock(mutex);
    if (lines.size() >= kStderrLinesKept) lines.pop_front();
    lines.emplace_back(line);
  }

  std::string tail() const {
    std::lock_guard lock(mutex);
    if (lines.empty()) return {};
    // The separator is part of the returned text, so a caller appends the result directly to a
    // sentence; with no lines the result is empty and the sentence ends cleanly.
    std::string out = " \u2014 stderr: ";
    for (std::size_t i = 0; i < lines.size() && i < kStderrLinesShown; ++i) {
      if (i > 0) out += " | ";
      out += lines[i];
    }
    return out;
  }
};

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Shared by the copies of a session through one shared_ptr. The two atomics are read without a
// lock; `info` is a whole JSON value and needs info_mutex.
struct McpSession::State {
  std::shared_ptr<json_rpc::Connection> conn;
  std::shared_ptr<StderrLines> err = std::make_shared<StderrLines>();
  SessionLimits limits;
  std::atomic<bool> closed{false};
  std::atomic<std::int64_t> last_used{0};
  mutable std::mutex info_mutex;
  json info;

  // Maps a failed call to the host's error type. The kind decides first, so an error the server
  // itself answered stays a protocol error even if the session has been closed meanwhile; only a
  // lost peer goes on to the checks below the switch.
  McpError error_of(const json_rpc::CallError& e, const std::string& label, std::chrono::milliseconds timeout) const {
    using Kind = json_rpc::CallError::Kind;
    switch (e.kind) {
      case Kind::Remote:
        return McpError::protocol(e.error.message.empty() ? "protocol error" : e.error.message);
      case Kind::TimedOut:
        // Whole seconds, rounded down: 120000 ms is reported as 120, 1500 ms as 1.
        return McpError::timeout(label, static_cast<std::uint64_t>(timeout.count() / 1000));
      case Kind::Cancelled: return McpError::other(e.error.message);
      case Kind::PeerGone: break;
    }
    // Has to come before the died case: shutdown() also makes the peer go away, and a call that
    // was waiting then should report Closed, not a crash.
    if (closed.load()) return McpError::closed();
    // The server wrote a line too long to read: it is stopped, and the call says why.
    if (e.error.message.find("message framing") != std::string::npos) return McpError::protocol(e.error.message);
    return McpError::died(err->tail());
  }
};

McpResult<McpSession> McpSession::spawn(app::ThreadGroup& threads, const SpawnSpec& spawn_request, SessionLimits limits) {
  auto state = std::make_shared<State>();
  state->limits = limits;

  child_process::SpawnSpec child;
  child.program = spawn_request.program;
  child.args = spawn_request.args;
  for (const auto& [name, value] : spawn_request.env) child.extra_environment.push_back(fmt::format("{}={}", name, value));
  child.working_dir = spawn_request.working_dir;
  child.grouping = child_process::Grouping::OwnGroup;

  json_rpc::ConnectionOptions options;
  options.framing = json_rpc::Framing::Lines;
  options.max_message = kMaxPayload;
  options.close_grace = limits.shutdown_grace;
  // Captures the line buffer alone, by shared_ptr. Capturing `state`, which owns the connection,
  // could make the two keep each other alive.
  options.on_stderr = [err = state->err](std::string_view line) { err->add(line); };
  options.on_request = [](const std::string& method, const json&) -> std::expected<json, json_rpc::RpcError> {
    if (method == "ping") return json::object();
    return std::unexpected(json_rpc::RpcError{json_rpc::kMethodNotFound, "Method not found", nullptr});
  };
  // Notifications (a changed tool list, log messages, progress) carry nothing the host acts on.
  options.on_notification = [](const std::string&, const json&) {};

  auto conn = json_rpc::Connection::start(threads, std::move(child), std::move(options));
  if (!conn) return std::unexpected(McpError::spawn(fmt::format("{}: {}", spawn_request.program, conn.error())));
  state->conn = std::move(*conn);

  // The session is built before the handshake so that `initialize` can go through raw_request()
  // and get the same error mapping as later calls. It also means last_used is already set when
  // spawn() returns.
  McpSession session(state);
  const json params = {{"protocolVersion", "2025-06-18"},
                       {"capabilities", json::object()},
                       {"clientInfo", {{"name", "quillmere-engine"}, {"version", "0.1.0"}}}};
  auto info = session.raw_request("initialize", params, limits.handshake, "initialize");
  if (!info) {
    state->conn->close();
    return std::unexpected(info.error());
  }
  {
    std::lock_guard lock(state->info_mutex);
    state->info = std::move(*info);
  }
  // MCP expects this notification after the `initialize` answer and before normal requests, so the
  // session is not returned until it has been sent.
  if (Status st = state->conn->notify("notifications/initialized", json()); !st) {
    state->conn->close();
    return std::unexpected(McpError::died(state->err->tail()));
  }
  return session;
}

McpResult<json> McpSession::raw_request(const std::string& method, json params, std::chrono::milliseconds timeout,
                                        const std::string& label) {
  if (state_->closed.load()) return std::unexpected(McpError::closed());
  // Stored before the call, so a request that fails or times out counts as use too.
  state_->last_used.store(unix_ms_now());
  auto answer = state_->conn->call(method, std::move(params), timeout);
  if (!answer) return std::unexpected(state_->error_of(answer.error(), label, timeout));
  return std::move(*answer);
}

McpResult<ToolResult> McpSession::call_tool(const std::string& name, json arguments, std::chrono::milliseconds timeout) {
  // The tool's name doubles as the label, so a time-out names the tool and not `tools/call`.
  auto result = raw_request("tools/call", {{"name", name}, {"arguments", std::move(arguments)}}, timeout, name);
  if (!result) return std::unexpected(result.error());
  return parse_tool_result(*result);
}

McpResult<std::vector<ToolDigest>> McpSession::list_tools() {
  auto result = raw_request("tools/list", json::object(), state_->limits.list_tools, "tools/list");
  if (!result) return std::unexpected(result.error());
  return parse_tool_list(*result);
}

void McpSession::shutdown() {
  // exchange() lets one caller through, however many copies call at once. The flag is set before
  // close(), so that calls broken off by the closing find it in error_of() and report Closed.
  if (state_->closed.exchange(true)) return;
  state_->conn->close();
}

std::string McpSession::stderr_tail() const { return state_->err->tail(); }

std::int64_t McpSession::last_used_ms() const { return state_->last_used.load(); }

json McpSession::server_info() const {
  std::lock_guard lock(state_->info_mutex);
  return state_->info;
}

bool McpSession::alive() const { return !state_->closed.load() && state_->conn->alive(); }

pid_t McpSession::pid() const { return state_->conn->pid(); }

}  // namespace quillmere::mcp_host
