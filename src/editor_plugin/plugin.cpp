/*
 * Runs one tool call for an agent and wraps that dispatch in the descriptor the registry receives.
 * A request enters through the execute callback in plugin(), which builds a sandbox context from
 * the call's ids and passes everything to execute_tool. There the agent's switch comes first, then
 * the tool table, then the fixed refusals, and last the unknown-tool error. The data directory
 * found while reading the switch is handed on to the tool, so both work on the same folder.
 */
#include "editor_plugin/plugin.h"

#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "editor_plugin/shell_rows.h"
#include "layout/data_folders.h"
#include "plugins/bindings.h"
#include "utils/data_dir.h"

namespace quillmere::editor_plugin {

namespace {

using plugins::Outcome;

// The tools that only the chat's tool loop runs (it shows the card or panel first); a call that
// reaches the dispatch anyway is refused with the text of its row. The shell tools' catalogue
// rows are in shell_rows.cpp, the card tools' in card_rows.cpp.
struct Refusal {
  // Six slots fit the longest row, the shell tools. Shorter rows leave the remaining slots as
  // empty views, which refusal_for has to skip. A row with a seventh name needs a larger array.
  std::string_view names[6];
  ToolCategory category;
  std::string_view text;
};

constexpr Refusal kRefusals[] = {
    {{"shell_run", "shell_run_privileged", "shell_run_interactive", "shell_read", "shell_send", "shell_stop"},
     ToolCategory::Execute,
     kShellLoopOnly},
    {{"preview_open", "preview_close"},
     ToolCategory::Read,
     "the preview tools only dispatch through the chat tool loop (they drive the editor window's preview panel from "
     "the chat) — this backstop refuses typed"},
    {{"device_preview_start", "device_preview_stop"},
     ToolCategory::Execute,
     "the device preview tools only dispatch through the chat tool loop (the approval gates the device chain, and the "
     "panel open/close rides the preview channel) — this backstop refuses typed"},
    {{"propose_workflow_project"},
     ToolCategory::Read,
     "the workflow proposal only dispatches through the chat tool loop (the user approves the proposal card FIRST; the "
     "scaffold command runs only after that approval) — this backstop refuses typed"},
    {{"ssh_setup"},
     ToolCategory::Read,
     "the SSH setup only dispatches through the chat tool loop (the user approves the card FIRST; the engine-side "
     "keygen runs only after that approval) — this backstop refuses typed"},
    {{"forge_create_release"},
     ToolCategory::Read,
     "the forge release only dispatches through the chat tool loop (the user approves the card FIRST; the "
     "engine-side publish runs only after that approval) — this backstop refuses typed"},
    {{"git_identity_propose"},
     ToolCategory::Read,
     "the git identity picker only dispatches through the chat tool loop (the user decides on the card FIRST; the "
     "engine-side apply runs only after that decision) — this backstop refuses typed"},
    {{"forge_pat_propose"},
     ToolCategory::Read,
     "the forge PAT proposal only dispatches through the chat tool loop (the user approves the card FIRST; the "
     "engine-side credential store runs only after that approval) — this backstop refuses typed"},
};

// Gives a pointer into the constant table, so it stays valid after the call; null means that no
// row has the name.
const Refusal* refusal_for(std::string_view name) {
  for (const Refusal& r : kRefusals) {
    for (std::string_view n : r.names) {
      // The empty test keeps padding from matching: without it a call with an empty tool name
      // would equal the unused third slot of the preview row and get that row's text.
      if (!n.empty() && n == name) return &r;
    }
  }
  return nullptr;
}

std::optional<nlohmann::json> editor_binding(const std::optional<std::string>& agent_id) {
  return plugins::agent_plugin_binding(agent_id, kPluginId);
}

// The call's data directory and the user's switch of the tool. The agent's bindings file lies
// in the data directory, so finding it there proves the kept folder still exists and its own
// existence test is skipped; without the file the folder is looked up as always, and the switch
// asked again when that finds another one.
std::pair<std::optional<layout::DataDir>, std::optional<bool>> data_dir_and_switch(const std::string& agent_id,
                                                                                   std::string_view tool_name) {
  std::optional<layout::DataDir> kept;
  if (std::optional<fs::path> folder = utils::kept_quillmere_data_dir()) kept = layout::DataDir::adopt(std::move(*folder));
  bool found = false;
  std::optional<bool> enabled;
  if (kept) {
    enabled = plugins::agent_tool_enabled(*kept, agent_id, {kPluginId}, tool_name, found);
    if (found) return {std::move(kept), enabled};
  }
  std::optional<layout::DataDir> data = layout::DataDir::find();
  // With no data directory there is no switch to read. The empty answer is not false, so
  // execute_tool goes on and the tool sees a lookup that found nothing.
  if (!data) return {std::nullopt, std::nullopt};
  // When the lookup ends at the kept folder, the answer already in `enabled` stands and the
  // bindings are not read twice. With nothing kept, a found folder compares unequal to the empty
  // optional, so the switch is asked here for the first time.
  if (data != kept) enabled = plugins::agent_tool_enabled(*data, agent_id, {kPluginId}, tool_name, found);
  return {std::move(data), enabled};
}

}  // namespace

std::optional<std::string_view> loop_only_refusal(std::string_view tool_name) {
  const Refusal* r = refusal_for(tool_name);
  return r ? std::optional<std::string_view>(r->text) : std::nullopt;
}

std::optional<bool> tool_enabled_for_agent(const std::optional<std::string>& agent_id, std::string_view tool_name) {
  return plugins::binding_tool_enabled(editor_binding(agent_id), tool_name);
}

// Everything but a real boolean false leaves the shell on: no config, a config that is not an
// object, a missing key, or a value of another type such as the string "false" or the number 0.
bool workspace_shell_enabled_from_config(const std::optional<nlohmann::json>& config) {
  if (!config || !config->is_object()) return true;
  auto flag = config->find("workspace_shell_enabled");
  if (flag == config->end() || !flag->is_boolean()) return true;
  return flag->get<bool>();
}

bool workspace_shell_enabled_for_agent(const std::optional<std::string>& agent_id) {
  auto binding = editor_binding(agent_id);
  if (!binding) return true;
  auto config = binding->find("config");
  // find gives end() for a JSON value that is not an object too, so a malformed binding also ends
  // in the default of true.
  if (config == binding->end()) return true;
  return workspace_shell_enabled_from_config(*config);
}

plugins::PluginInfo plugin_info(const ToolTable& table) {
  return plugins::PluginInfo{.id = std::string(kPluginId), .name = "Thimra Editor", .version = "1.0.0",
                             .plugin_type = plugins::PluginType::BuiltIn, .tools = table.catalogue()};
}

Outcome execute_tool(std::string_view tool_name, const Params& params, const std::optional<SandboxContext>& sandbox,
                     const std::optional<std::string>& agent_id, const ToolTable& table, std::stop_token stop) {
  // Looked up once for the call: the switch and every path the tool resolves use this one.
  std::optional<layout::DataDir> data;
  std::optional<bool> enabled;
  if (agent_id) std::tie(data, enabled) = data_dir_and_switch(*agent_id, tool_name);
  // Only a definite false stops the call; true and none both go on, and without an agent id no
  // switch is asked. The refusal comes before the table lookup, so it carries the category Read
  // whatever the tool's own category is.
  if (enabled == false) {
    return {ToolCategory::Read,
            fail(fmt::format("'{}' is disabled for you by the user (the ThimraEditor plugin settings). Report this to "
                             "the user if the task needs it.",
                             tool_name))};
  }
  if (const ToolEntry* entry = table.find(tool_name)) {
    // Gathering the early exits in one lambda sends each error it returns, whether no session, a
    // bad root or a caught exception, through the same map_errors step below.
    auto run = [&]() -> Result<codec::Value> {
      if (entry->needs_session && !sandbox) return fail(std::string(kNoSessionRefusal));
      // The context points at this call's locals and arguments, so a tool must not keep it beyond
      // its run. A null data_dir means that nobody looked (no agent id), while a pointer to an
      // empty optional means the lookup found no folder.
      ToolContext ctx{.params = params,
                      .sandbox = sandbox ? &*sandbox : nullptr,
                      .agent_id = agent_id,
                      .stop = stop,
                      .data_dir = agent_id ? &data : nullptr};
      if (entry->reads_root) {
        auto root = get_workspace_root_typed(params);
        if (!root) return fail(root.error());
        ctx.root = std::move(*root);
      }
      // A standard exception from the tool becomes an error that names the tool, so it fails this
      // one call instead of unwinding into the dispatcher.
      try {
        return entry->run(ctx);
      } catch (const std::exception& e) {
        return fail(fmt::format("{} failed: {}", tool_name, e.what()));
      }
    };
    Result<codec::Value> result = run();
    return {entry->category, entry->map_errors ? map_err(std::move(result)) : std::move(result)};
  }
  // Reached only for names the table does not have: a tool with a table entry runs even if a
  // refusal row names it as well.
  if (const Refusal* r = refusal_for(tool_name)) return {r->category, fail(std::string(r->text))};
  return {ToolCategory::Read, fail(tool_error::Other{fmt::format("Unknown tool: {}", tool_name)})};
}

plugins::Plugin plugin() {
  return plugins::Plugin{
      .id = std::string(kPluginId),
      .describe = [] { return plugin_info(); },
      .takes_workspace_root =
          [](std::string_view tool_name) {
            // An entry that is not listed answers false here whatever its info says, and so does
            // an unknown name.
            const ToolEntry* entry = tool_table().find(tool_name);
            return entry && entry->listed && entry->info.takes_workspace_root;
          },
      .execute =
          [](const plugins::ToolRequest& request) {
            const plugins::ToolCall& call = request.call;
            std::optional<SandboxContext> sandbox;
            // The context needs both ids. With one missing it stays empty and execute_tool refuses
            // the tools that need a session. `executors` is dereferenced only in this branch, so
            // it must be set whenever both ids are.
            if (call.agent_id && call.session_id) {
              sandbox.emplace(SandboxContext{*request.executors, *call.agent_id, *call.session_id, request.stop});
            }
            return execute_tool(call.tool_name, call.parameters, sandbox, call.agent_id, tool_table(), request.stop);
          },
      .files_changed = [](const plugins::ChangeQuery& query) { return files_changed(tool_table(), query); },
  };
}

void register_plugins(plugins::PluginRegistry& registry) { registry.add(plugin()); }

}  // namespace quillmere::editor_plugin
