// One running MCP server: a child spoken to in JSON-RPC 2.0, one message a line on its standard
// streams. A session is cheap to copy; copies share one server, which is stopped when the last
// copy goes.
//
// Requests of the server are answered: `ping` with {}, everything else "Method not found", so a
// server never waits on us. A line over kMaxPayload ends the session (its framing can no longer
// be trusted) and fails what waits with Died. When the server ends by itself, what waits fails
// with Died carrying the start of its standard error, and so does every later request.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/lanes.h"
#include "mcp_host/tool_result.h"

namespace quillmere::mcp_host {

struct SpawnSpec {
  std::string program;
  std::vector<std::string> args;
  // Set on top of the allow-listed environment of the program.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;

  static SpawnSpec headless(std::string program, std::vector<std::string> args) {
    return {std::move(program), std::move(args), {}, std::nullopt};
  }
};

struct SessionLimits {
  std::chrono::milliseconds handshake{30'000};
  std::chrono::milliseconds list_tools{120'000};
  // How long shutdown() lets the server end by itself after its input closed.
  std::chrono::milliseconds shutdown_grace{5'000};
};

class McpSession {
 public:
  // Starts the server and runs the handshake; its reader runs on `threads`, which must outlive
  // the session. A failed handshake stops the server.
  static McpResult<McpSession> spawn(app::ThreadGroup& threads, const SpawnSpec& spawn_request, SessionLimits limits = {});

  McpResult<ToolResult> call_tool(const std::string& name, nlohmann::json arguments, std::chrono::milliseconds timeout);
  McpResult<std::vector<ToolDigest>> list_tools();
  // The "result" of the server's answer; `label` names the call in a time-out.
  McpResult<nlohmann::json> raw_request(const std::string& method, nlohmann::json params,
                                        std::chrono::milliseconds timeout, const std::string& label);

  // Closes the server's input, waits up to the grace for it to end, then stops it. Everything
  // waiting, and every later request, fails with Closed. A second call returns at once.
  void shutdown();

  // Empty, or " — stderr: " and the first eight of the last 200 lines the server wrote there.
  std::string stderr_tail() const;
  // Unix milliseconds of the last request, 0 before the first.
  std::int64_t last_used_ms() const;
  // The server's `initialize` result, kept as it came.
  nlohmann::json server_info() const;
  // False once shut down or once the server has ended.
  bool alive() const;
  pid_t pid() const;
  // True for copies of one session.
  bool same_as(const McpSession& other) const { return state_ == other.state_; }

  struct State;

 private:
  explicit McpSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::mcp_host
