// The calls on a companion app's MCP server that the page and the agents' tool road share: one
// tool call on the app's headless server (its registry session under (app id, "host")), one call
// that goes to the live window when the app is attached, the server's tool list, its stop, and
// the status of every app. None of them checks the agent's file grants: the page's calls act for
// the user, and the agents' road passes its permission gate before it gets here.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "mcp_host/profiles.h"
#include "mcp_host/registry.h"
#include "mcp_host/session.h"
#include "base/result.h"

namespace quillmere::mcp_host {

// The mode word of the headless sessions.
inline constexpr std::string_view kHostMode = "host";

// "<cli program> <headless args>", the program looked up as the install check finds it.
SpawnSpec headless_spec(const TesselProfile& profile);
// The install state; "detection task failed: {error}" when the probe itself broke.
Result<InstallState> spawn_blocking_resolve(const TesselProfile& profile);

// The MCP tool result, as JSON, of `tool` on the app's headless server (120 s per attempt). A
// call whose server died under it is repeated once on a fresh server only when `effect` says it
// changes nothing. Fails with "unknown app '{id}'", "{display name} is not installed" or the MCP
// error's text.
Result<nlohmann::json> host_call(const std::string& app_id, const std::string& tool, const nlohmann::json& arguments,
                                 CallEffect effect);
// On the live window when the app is attached (tested once, at the start), else host_call.
Result<nlohmann::json> tessel_call_core(const std::string& app_id, const std::string& tool,
                                        const nlohmann::json& arguments, CallEffect effect);

// {"app_id", "count", "tools"}: the headless server's own tool list (it is started when needed).
Result<nlohmann::json> mcp_host_list_tools(const std::string& app_id);
// Stops the app's headless server, when one runs; null.
Result<nlohmann::json> mcp_host_shutdown(const std::string& app_id);
// {"profiles": [row per app, in profile order]}; starts nothing.
Result<nlohmann::json> mcp_host_status();

}  // namespace quillmere::mcp_host
