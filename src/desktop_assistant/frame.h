// What every tool of the desktop assistant shares: its per-agent switches (the agent's
// "desktop-assistant" binding in plugin_bindings.json, read afresh on every call), the readers of
// its parameters, the scope of its file searches, and the road of a session's file operations
// through the agent's confined executor with the refusal texts of that road.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "executor/protocol.h"
#include "executor/registry.h"
#include "utils/result.h"

namespace quillmere::desktop_assistant {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr std::string_view kPluginId = "desktop-assistant";

// The agent's binding of this plugin, or none (no agent id, no file, no such binding).
std::optional<json> da_binding_value(const std::optional<std::string>& agent_id);
// None without a readable binding; else the tool's "tool_overrides.<tool>.enabled", true unless
// it is the boolean false.
std::optional<bool> da_tool_enabled(const std::optional<std::string>& agent_id, std::string_view tool_name);
// "config.access_everywhere" / "config.shell_enabled": true only for the boolean true.
bool access_everywhere_for_agent(const std::optional<std::string>& agent_id);
bool shell_enabled_for_agent(const std::optional<std::string>& agent_id);

// HOME when it is set and names an existing folder.
std::optional<fs::path> home_dir();

// The untrimmed non-empty text under `key`, tilde-expanded; else "missing '{key}' parameter".
Result<fs::path> param_path(const json& params, std::string_view key);
// The text under `key`, trimmed and not empty; else "Missing required parameter: {key}".
Result<std::string> param_str(const json& params, std::string_view key);
// A JSON integer from 0 up; anything else is absent.
std::optional<std::uint64_t> param_u64(const json& params, std::string_view key);
// The search scope: "scope" trimmed and tilde-expanded, else HOME; a scope inside a protected root
// is refused.
Result<fs::path> resolve_scope(const json& params);

// One call's road to the agent's executor.
struct Session {
  executor::ExecutorRegistry& registry;
  std::string agent_id;
  std::string session_id;
  std::stop_token stop;
};

// The agent's text of a sandbox refusal.
std::string denied_message(security::DenyReason reason);
// The text of an executor answer that is not the one the operation expects: the refusal text,
// the executor's own I/O message, or "unexpected executor result: {}".
std::string executor_error_text(const executor::FsOpResult& answer);
// The directory lies inside the session's file scope (the executor lists it); else its text.
Status gate_scope(const Session& session, const fs::path& path);

}  // namespace quillmere::desktop_assistant
