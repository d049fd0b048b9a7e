// What the host's calls need of live control of a running app window: whether the app is
// attached, a tool call on its live session, and attaching it. The live bridge installs these
// when it is part of the program; until then no app is attached, every call goes to the app's
// headless server, and attaching answers that live control is not available.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp_host/tool_result.h"

namespace quillmere::mcp_host {

struct LiveLink {
  std::function<bool(std::string_view app_id)> is_attached;
  // The tool result of the call on the attached window's session, as JSON.
  std::function<McpResult<nlohmann::json>(const std::string& app_id, const std::string& tool,
                                          const nlohmann::json& arguments)>
      call_live;
  // Starts (or finds) the app's window and attaches it; the bridge's answer.
  std::function<McpResult<nlohmann::json>(const std::string& app_id)> attach_for;
};

void set_live_link(LiveLink link);
// False while no live bridge is installed.
bool is_attached(std::string_view app_id);
McpResult<nlohmann::json> call_live(const std::string& app_id, const std::string& tool, const nlohmann::json& arguments);
McpResult<nlohmann::json> attach_for(const std::string& app_id);

}  // namespace quillmere::mcp_host
