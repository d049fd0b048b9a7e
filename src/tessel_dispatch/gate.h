// The permission gate in front of every companion tool call of an agent: an app acts on files
// with the user's rights, so a call reaches it only when every file it names is one the agent's
// whitelist grants for this chat session, with the access the tool needs. Paths are taken as the
// kernel will: "~/" and relative paths are made absolute (relative ones under the session's
// workspace folder), and the links of the deepest existing part are followed, so a link in the
// workspace that points elsewhere is checked where it points. The app receives the path that was
// checked. Writes a Flatpak install would silently lose are refused, and the tools that reach
// outside any folder run only with the user's approval of the call.
//
// The gate fails closed: no agent id, no session id or no grants is a refusal. Calls the user
// makes from the page do not pass here. Every refusal is a protocol McpError whose text begins
// "[MCP host] refused: ", written for the agent.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp_host/profiles.h"
#include "mcp_host/tool_result.h"
#include "security/whitelist.h"
#include "utils/api_response.h"

namespace quillmere::tessel_dispatch {

// How the app is driven for this call.
enum class SessionMode {
  Native,   // its headless server, installed natively (or not installed)
  Live,     // the attached window, which has no roots of its own
  Flatpak,  // a Flatpak install, which sees only ~/Documents and ~/Pictures for writing
};

struct AgentGrants {
  security::Whitelist whitelist;
  // The folder of the session's workspace or ephemeral folder; relative paths are taken in it.
  std::optional<std::filesystem::path> workspace_root;
};

using GrantsLookup = std::function<std::optional<AgentGrants>(const std::string& agent_id, const std::string& session_id)>;
using ModeLookup = std::function<SessionMode(const mcp_host::TesselProfile& profile)>;

// The parameters to run the call with; unchanged for a plugin that is not a companion app.
mcp_host::McpResult<nlohmann::json> pre_dispatch_check(std::string_view plugin_id,
                                                       const std::optional<std::string>& agent_id,
                                                       const std::optional<std::string>& session_id,
                                                       std::string_view tool_name, const nlohmann::json& parameters,
                                                       const std::optional<utils::ApprovalProof>& approval);
// The same, with the grants and the session mode looked up by the given functions.
mcp_host::McpResult<nlohmann::json> pre_dispatch_check(const GrantsLookup& grants, const ModeLookup& mode,
                                                       std::string_view plugin_id,
                                                       const std::optional<std::string>& agent_id,
                                                       const std::optional<std::string>& session_id,
                                                       std::string_view tool_name, const nlohmann::json& parameters,
                                                       const std::optional<utils::ApprovalProof>& approval);

// The arguments of one call of the app's own tool `tool`, checked against the grants, with the
// checked paths in the form they were checked in; or the refusal. `approved`: the user approved
// this call (needed when a wrapper step runs a tool that asks for approval).
mcp_host::McpResult<nlohmann::json> check_arguments(const mcp_host::TesselProfile& profile, SessionMode mode,
                                                    std::string_view tool, const nlohmann::json& args,
                                                    const AgentGrants& grants, bool approved);

// The grants of (agent, session) from the data directory, read afresh: the session's workspace
// binding, the agent's whitelist for it and the workspace's folder. None without a data
// directory or a readable session manifest; a whitelist that cannot be built grants nothing.
std::optional<AgentGrants> session_grants_lookup(const std::string& agent_id, const std::string& session_id);
// Live when the app is attached, else Flatpak when it is installed only as a Flatpak, else Native.
SessionMode session_mode_for(const mcp_host::TesselProfile& profile);

// Drops "." and folds ".." into the component before it, without touching the disk: "/w/./a/../b"
// is "/w/b", "a/../.." is "..", "/x/../../y" is "/../y".
std::filesystem::path normalize_lexical(const std::filesystem::path& path);
// Begins with "/" or "~/".
bool looks_like_path(std::string_view text);

}  // namespace quillmere::tessel_dispatch
