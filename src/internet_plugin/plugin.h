// The built-in web-search plugin ("web-search", also reached as "internet"): the agents'
// web_search and web_fetch tools over the internet service. It reads the call's parameters,
// calls the service and shapes the answer; provider choice, keys, HTTP, page cleaning and limits
// belong to the service.
//
// Approval: the agent's web-search binding may ask for the user's approval of every search
// (config.auto_approve_search true) or every page fetch (config.auto_approve_fetch true). Such a
// call runs only with the user's proof from its card; without one it is refused and nothing is
// sent. The binding is read afresh on every call; a binding that cannot be read asks for nothing.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plugins/plugin.h"
#include "plugins/registry.h"
#include "utils/api_response.h"

namespace quillmere::internet_plugin {

inline constexpr std::string_view kPluginId = "web-search";
inline constexpr std::string_view kPluginAlias = "internet";

plugins::PluginInfo plugin_info();

// The text at `key` when it is a non-empty string (blanks count), else none.
std::optional<std::string> get_str(const nlohmann::json& parameters, std::string_view key);

// The agent's first binding of "web-search" or "internet"; none for no agent, a reference that
// is not a valid agent reference, or a file that cannot be read.
std::optional<nlohmann::json> web_search_binding_value(const std::optional<std::string>& agent_id);

// Whether the binding's switch of this tool asks for approval (only the boolean true does).
bool approval_gated_from_binding(const std::optional<nlohmann::json>& binding, std::string_view tool_name);
bool web_search_approval_gated_for_agent(const std::optional<std::string>& agent_id, std::string_view tool_name);

namespace tools {
Result<nlohmann::json> web_search(const nlohmann::json& parameters, std::stop_token stop = {});
Result<nlohmann::json> web_fetch(const nlohmann::json& parameters, std::stop_token stop = {});
}  // namespace tools

struct CallContext {
  const nlohmann::json& parameters;
  std::optional<std::string> agent_id;
  std::optional<utils::ApprovalProof> approval;
  std::stop_token stop;
};

// Routes one call by its exact tool name; "Unknown tool: {name}" (category read) for any other.
plugins::Outcome execute_tool(std::string_view tool_name, const CallContext& ctx);

plugins::Plugin plugin();
void register_plugins(plugins::PluginRegistry& registry);

}  // namespace quillmere::internet_plugin
