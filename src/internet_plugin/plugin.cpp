/*
 * Connects the plugin registry to the internet service for two tools. The registered execute
 * callback converts a call's parameters to plain JSON and passes them to execute_tool, which picks
 * the tool by name, applies the agent's approval switch and only then runs it. The functions in
 * tools check the required parameter, call the service and build the JSON answer, which as_value
 * converts to the registry's value type. Nothing is stored between calls, and failures at each
 * stage come back as Result errors inside the Outcome.
 */
#include "internet_plugin/plugin.h"

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "codec/nlohmann_bridge.h"
#include "internet_api/web_fetch.h"
#include "internet_api/web_search.h"
#include "plugins/bindings.h"

namespace quillmere::internet_plugin {

using json = nlohmann::json;
using plugins::ToolCategory;

namespace {

// An integer in the unsigned 64-bit range, else none (negative, fractional, text, null).
std::optional<std::uint64_t> get_unsigned(const json& parameters, std::string_view key) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(std::string(key));
  // is_number_integer holds for signed and unsigned storage but not for floats, so 5.0 counts as
  // absent just like a missing key.
  if (it == parameters.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A non-negative number can still be stored as signed, for example when the JSON was built from
  // an int, so the sign is tested before the cast; -1 would otherwise become a huge count.
  const std::int64_t n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

Result<codec::Value> as_value(Result<json> result) {
  if (!result) return fail(std::move(result.error()));
  return codec::from_json(*result);
}

// The refusal of a call that its binding gates, when the call carries no valid proof.
std::optional<std::string> approval_refusal(std::string_view tool_name, const CallContext& ctx) {
  // An empty return means the call may go on. The switch is looked at first, so an agent without
  // it needs no proof, and the proof is validated only when one is demanded.
  if (!web_search_approval_gated_for_agent(ctx.agent_id, tool_name)) return std::nullopt;
  Status approved = utils::validate_approval(ctx.approval);
  if (approved) return std::nullopt;
  const std::string_view what = tool_name == "web_search" ? "web searches" : "page fetches";
  return fmt::format(
      "Refused: this agent's {} run only after the user allowed each one on its approval card ({}). Ask the "
      "user to approve it.",
      what, approved.error());
}

}  // namespace

// The categories given here are the same ones execute_tool puts in its outcomes, so change them
// together. requires_approval is false for both tools because approval depends on the agent's
// binding, which execute_tool checks for each call.
plugins::PluginInfo plugin_info() {
  return plugins::PluginInfo{
      .id = std::string(kPluginId),
      .name = "Web Search",
      .version = "1.0.0",
      .plugin_type = plugins::PluginType::BuiltIn,
      .tools = {plugins::ToolInfo{.name = "web_search",
                                  .description = "Search the web and return titles, snippets, and URLs.",
                                  .category = ToolCategory::Execute,
                                  .requires_approval = false,
                                  .required_access = "read_only",
                                  .takes_workspace_root = false},
                plugins::ToolInfo{.name = "web_fetch",
                                  .description = "Fetch a web page and return its cleaned text content.",
                                  .category = ToolCategory::Read,
                                  .requires_approval = false,
                                  .required_access = "read_only",
                                  .takes_workspace_root = false}},
  };
}

std::optional<std::string> get_str(const json& parameters, std::string_view key) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(std::string(key));
  if (it == parameters.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> web_search_binding_value(const std::optional<std::string>& agent_id) {
  // The reference is validated before it is used for the lookup. A call without an agent, or with
  // an invalid reference, has no binding and is therefore not gated.
  if (!agent_id || !agents::validate_agent_reference(*agent_id)) return std::nullopt;
  return plugins::agent_plugin_binding(agent_id, {kPluginId, kPluginAlias});
}

// Every level has to be present and of the right kind: an object, its "config" object, and a
// boolean under the tool's key. Anything else gives false, so {"config": {"auto_approve_search":
// "true"}} does not gate a search, as the value is a string.
bool approval_gated_from_binding(const std::optional<json>& binding, std::string_view tool_name) {
  const char* key = tool_name == "web_search" ? "auto_approve_search"
                    : tool_name == "web_fetch"  ? "auto_approve_fetch"
                                                : nullptr;
  if (key == nullptr || !binding || !binding->is_object()) return false;
  auto config = binding->find("config");
  if (config == binding->end() || !config->is_object()) return false;
  auto flag = config->find(key);
  return flag != config->end() && flag->is_boolean() && flag->get<bool>();
}

bool web_search_approval_gated_for_agent(const std::optional<std::string>& agent_id, std::string_view tool_name) {
  // Other tool names are answered before the agent's binding is looked up.
  if (tool_name != "web_search" && tool_name != "web_fetch") return false;
  return approval_gated_from_binding(web_search_binding_value(agent_id), tool_name);
}

namespace tools {

Result<json> web_search(const json& parameters, std::stop_token stop) {
  auto query = get_str(parameters, "query");
  if (!query) return fail("query is required");
  // Stays empty when max_results is missing or unusable, which lets the service fall back to the
  // stored setting; a bad value is not reported as an error.
  std::optional<std::uint32_t> count;
  // Only the low 32 bits of a larger count are kept.
  if (auto n = get_unsigned(parameters, "max_results")) count = static_cast<std::uint32_t>(*n);
  auto out = internet_api::web_search(*query, count, stop);
  if (!out) return fail(std::move(out.error()));
  json results = json::array();
  for (const auto& r : out->results) results.push_back({{"snippet", r.snippet}, {"title", r.title}, {"url", r.url}});
  return json{{"provider", out->provider}, {"query", out->query}, {"results", std::move(results)}};
}

Result<json> web_fetch(const json& parameters, std::stop_token stop) {
  auto url = get_str(parameters, "url");
  if (!url) return fail("url is required");
  std::optional<std::size_t> limit;
  // No upper bound is applied here, since the service lowers the limit to its own maximum.
  if (auto n = get_unsigned(parameters, "max_chars")) limit = static_cast<std::size_t>(*n);
  auto out = internet_api::web_fetch(*url, limit, stop);
  if (!out) return fail(std::move(out.error()));
  return json{{"content_type", out->content_type}, {"final_url", out->final_url}, {"length", out->length},
              {"text", out->text},                 {"title", out->title},         {"url", out->url}};
}

}  // namespace tools

// The approval check must stay ahead of the tool call in each branch, because the tool sends its
// request as soon as it runs. A refusal carries the same category as a completed call of that
// tool.
plugins::Outcome execute_tool(std::string_view tool_name, const CallContext& ctx) {
  if (tool_name == "web_search") {
    if (auto refused = approval_refusal(tool_name, ctx)) return {ToolCategory::Execute, fail(std::move(*refused))};
    return {ToolCategory::Execute, as_value(tools::web_search(ctx.parameters, ctx.stop))};
  }
  if (tool_name == "web_fetch") {
    if (auto refused = approval_refusal(tool_name, ctx)) return {ToolCategory::Read, fail(std::move(*refused))};
    return {ToolCategory::Read, as_value(tools::web_fetch(ctx.parameters, ctx.stop))};
  }
  return {ToolCategory::Read, fail(fmt::format("Unknown tool: {}", tool_name))};
}

// The callbacks capture nothing, so the returned plugin depends on no object that has to outlive
// it.
plugins::Plugin plugin() {
  return plugins::Plugin{
      .id = std::string(kPluginId),
      .aliases = {std::string(kPluginAlias)},
      .describe = [] { return plugin_info(); },
      .takes_workspace_root = [](std::string_view) { return false; },
      .execute =
          [](const plugins::ToolRequest& request) {
            const plugins::ToolCall& call = request.call;
            // CallContext holds the parameters by reference, so this local must live until
            // execute_tool returns. It does, as the call is made and finished within the lambda;
            // keeping the context for later work would leave the reference dangling.
            const json parameters = codec::to_plain_json(call.parameters);
            return execute_tool(call.tool_name, CallContext{.parameters = parameters,
                                                            .agent_id = call.agent_id,
                                                            .approval = call.approval,
                                                            .stop = request.stop});
          },
  };
}

void register_plugins(plugins::PluginRegistry& registry) { registry.add(plugin()); }

}  // namespace quillmere::internet_plugin
