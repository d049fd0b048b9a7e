/*
 * Publishes the table of task and calendar tools to the plugin registry and routes each call to
 * its body. A call enters through execute_tool, which settles the calling agent, the table entry
 * and the parameter object in that order, then hands over to run_tool for the data directory and
 * the body. Separately, two commands load and save an agent's access configuration; both go
 * through command_target first, so the agent reference is checked before its configuration is read
 * or written. Exceptions derived from std::exception become error texts on both roads.
 */
#include "task_plugin/plugin.h"

#include <exception>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "app/command_args.h"
#include "layout/data_folders.h"
#include "task_plugin/access.h"
#include "task_plugin/params.h"
#include "task_plugin/tools.h"
#include "utils/data_dir.h"

namespace quillmere::task_plugin {

namespace {

using plugins::ToolCategory;

// One row drives both what plugin_info announces and what run_tool calls. The required_access text
// is only passed on to the registry from here; the task bodies name their own AccessScope when
// they check a call, so a change of access for a tool has to be made in both places.
struct ToolEntry {
  std::string_view name;
  ToolCategory category;
  std::string_view required_access;
  ToolBody body;  // null: task_run_now, which needs the application handle
  std::string_view description;
};

// The descriptions are what the model reads; the rules they announce are enforced by the gates
// of access.h and by the task store.
constexpr ToolEntry kTools[] = {
    {"task_list", ToolCategory::Read, "read", &task_list_impl,
     "List the tasks you can see: those assigned to you, plus the workspace-scoped tasks of your workspaces. Returns "
     "id, title, status, temporality, next_fire_at and the assignments of each task."},
    {"task_get", ToolCategory::Read, "read", &task_get_impl,
     "One task's full row (task_id) plus its last 10 runs from the ledger."},
    {"task_create", ToolCategory::Execute, "write", &task_create_impl,
     "Create a task: title, description, workspace_id (optional scope), temporality (\"one_off\", or \"recurrent\" "
     "with interval_seconds), next_fire_at (first fire, unix seconds UTC) and retry_policy/retry_max. Tasks YOU "
     "create are always ceiling-guarded (10 runs per 24h) — only the user can lift a ceiling, from their own UI."},
    {"task_update", ToolCategory::Execute, "write", &task_update_impl,
     "Patch a visible task (task_id): title, description, next_fire_at (null clears it), retry_policy, retry_max. "
     "The ceiling and Always Allow are USER-ONLY fields — the tool refuses to touch them and tells you so."},
    {"task_assign", ToolCategory::Execute, "write", &task_assign_impl,
     "Assign agents to a task (task_id, assignments: [{agentname, role}]), each with a role sentence (one task, one "
     "chat, several agents — each wakes with its role). Replaces the whole list."},
    {"task_complete", ToolCategory::Execute, "write", &task_complete_impl,
     "Mark a task done — the scheduler stops firing it."},
    {"task_run_now", ToolCategory::Execute, "execute", nullptr,
     "Trigger an immediate run of a task (task_id). The ceiling and the one-run-at-a-time gates apply — this is a "
     "request, not a bypass."},
    {"event_list", ToolCategory::Read, "read", &event_list_impl,
     "Calendar events in a range (from, to: unix seconds UTC). Recurring events come back as series rows whose "
     "recurrence_rule carries the RRULE to expand. Only your own events, plus the user's global and workspace events "
     "when your access is configured."},
    {"event_create", ToolCategory::Execute, "write", &event_create_impl,
     "Create a calendar event: title, start_at, end_at (unix seconds UTC), all_day, optional workspace_id, optional "
     "recurrence_rule (FREQ=DAILY, WEEKLY, MONTHLY or YEARLY with INTERVAL, UNTIL, COUNT, BYDAY), description, "
     "place, place_lat, place_lon, reminders (offsets in seconds)."},
    {"event_update", ToolCategory::Execute, "write", &event_update_impl,
     "Patch a visible event (event_id): title, description, start_at, end_at, all_day, recurrence_rule (null "
     "collapses a series to a one-shot), place, place_lat, place_lon, reminders. Editing ONE occurrence of a series "
     "is the user's arm — this patches the whole series."},
    {"event_delete", ToolCategory::Execute, "write", &event_delete_impl,
     "Delete a visible one-shot event or a WHOLE series (event_id). Skipping ONE occurrence of a series is the "
     "user's arm."},
};

// The pointer refers to the static table, so it stays valid for the whole run. Null means that no
// tool has this name.
const ToolEntry* find_tool(std::string_view name) {
  for (const ToolEntry& t : kTools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

Result<codec::Value> run_tool(app::AppHandle* app, const ToolEntry& tool, const std::string& agent,
                              const codec::Value& parameters) {
  // A null body is the mark of task_run_now, whose signature takes the application handle instead
  // of the data directory. It looks up that directory itself, which is why this branch comes
  // before the lookup below. A second entry with a null body would also end up here.
  if (!tool.body) return task_run_now(app, agent, parameters);
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  return tool.body(*data, agent, parameters);
}

// The opening of both commands: the checked agent reference and its data directory.
Result<agents::AgentTarget> command_target(const std::string& agentname) {
  // The later steps work on the validated reference, not on the text that was passed in. The
  // containment check needs the data directory, so it comes last, and a target is returned only
  // after all three steps succeed.
  auto reference = agents::validate_agent_reference(agentname);
  if (!reference) return fail(reference.error());
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  if (auto st = agents::check_agent_path_contained(*data, *reference); !st) return fail(st.error());
  return agents::AgentTarget{std::move(*data), std::move(*reference)};
}

// Runs the work at once on the calling thread, so the lambdas given to it may capture their
// command's arguments by reference. The return type is fixed to the configuration because both
// commands answer with one.
template <class F>
Result<TaskManagerConfig> guarded(F work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("Task panicked: {}", e.what()));
  }
}

}  // namespace

plugins::PluginInfo plugin_info() {
  plugins::PluginInfo info{.id = std::string(kPluginId), .name = "ThimraCalendar", .version = "1.0.0",
                           .plugin_type = plugins::PluginType::BuiltIn, .tools = {}};
  // The order of the table is the order in which the tools are announced. Approval is switched off
  // for each of them, so what holds a call back in this plugin is the access checks inside the
  // bodies.
  for (const ToolEntry& t : kTools) {
    info.tools.push_back(plugins::ToolInfo{.name = std::string(t.name),
                                           .description = std::string(t.description),
                                           .category = t.category,
                                           .requires_approval = false,
                                           .required_access = std::string(t.required_access),
                                           .takes_workspace_root = false});
  }
  return info;
}

plugins::Outcome execute_tool(app::AppHandle* app, std::string_view tool_name, const codec::Value& parameters,
                              const std::optional<std::string>& agent_id) {
  auto agent = resolve_agent(agent_id);
  const ToolEntry* tool = find_tool(tool_name);
  // An outcome carries a category even when the call is refused, so it is worked out before the
  // first refusal. A name that is not in the table counts as Read. The missing agent is reported
  // before the unknown tool: a call with neither gets the agent refusal.
  const ToolCategory category = tool ? tool->category : ToolCategory::Read;
  if (!agent) return {category, fail(agent.error())};
  if (!tool) return {category, fail(fmt::format("Unknown ThimraCalendar tool: {}", tool_name))};
  // A call whose parameters are no object reads every parameter as absent.
  const codec::Value params = parameters.is_object() ? parameters : codec::Value::object();
  // Catches what a body throws outside on_task_store, for example while it reads parameters or
  // loads the configuration. The text names the tool, as in "task_get failed: ...".
  try {
    return {category, run_tool(app, *tool, *agent, params)};
  } catch (const std::exception& e) {
    return {category, fail(fmt::format("{} failed: {}", tool_name, e.what()))};
  }
}

plugins::Plugin plugin() {
  // Neither lambda captures anything, so the plugin holds no state of its own, and the description
  // is built anew from the table each time it is asked for.
  return plugins::Plugin{
      .id = std::string(kPluginId),
      .describe = [] { return plugin_info(); },
      .execute =
          [](const plugins::ToolRequest& request) {
            return execute_tool(request.app, request.call.tool_name, request.call.parameters, request.call.agent_id);
          },
  };
}

void register_plugins(plugins::PluginRegistry& registry) { registry.add(plugin()); }

void register_commands(app::CommandTable& table) {
  using app::arg;
  // The arg entries after the handler name its parameters in the same order, so a new parameter
  // needs an entry at the matching position.
  table.add(
      "task_manager_get_agent_config",
      [](std::string agentname) {
        return guarded([&]() -> Result<TaskManagerConfig> {
          auto target = command_target(agentname);
          if (!target) return fail(target.error());
          return load(target->data, target->agentname);
        });
      },
      arg<std::string>("agentname"));
  // The answer is the file read back, so it shows what the next tool call will see.
  table.add(
      "task_manager_save_agent_config",
      [](std::string agentname, TaskManagerConfig config) {
        return guarded([&]() -> Result<TaskManagerConfig> {
          auto target = command_target(agentname);
          if (!target) return fail(target.error());
          // A failed save returns its own error before the load, so the caller never gets the old
          // configuration back as if the new one had been stored.
          if (auto st = save(target->data, target->agentname, config); !st) return fail(st.error());
          return load(target->data, target->agentname);
        });
      },
      arg<std::string>("agentname"), arg<TaskManagerConfig>("config"));
}

}  // namespace quillmere::task_plugin
