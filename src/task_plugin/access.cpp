/*
 * Reads and writes an agent's access settings and decides from them whether a tool call may go
 * ahead. A caller first obtains a TaskManagerConfig from load, then passes it to the gates, which
 * return an empty Status to let the call through or a refusal text to hand back. The level gates
 * all end in require_granted_scope and differ in how the held level is chosen: from the
 * configuration alone, or from the task first. Visibility is a separate question, answered from
 * assignment or authorship, workspace membership and the configured flag. The codec functions at
 * the end turn levels into enumerators through the same name table.
 */
#include "task_plugin/access.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "agents/agent_folders.h"
#include "codec/errors.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "task_manager/task_database.h"

namespace quillmere::task_plugin {

namespace {

// Indexed by the numeric value of AccessScope, so the order must match the enum: kWrite is 1 and
// gives "write". Reordering one without the other would change which level a stored name grants.
constexpr std::array<std::string_view, 3> kScopeNames = {"read", "write", "execute"};

constexpr std::string_view kUserOnlyFields[] = {"ceiling", "ceiling_window_seconds", "always_allow"};

std::string unreadable(std::string_view agent, const fs::path& path, std::string_view cause) {
  return fmt::format(
      "the task access settings of '{}' cannot be read ({}: {}) — they are not applied until the user saves them "
      "again on the agent's page",
      agent, path.string(), cause);
}

}  // namespace

std::string_view scope_name(AccessScope scope) { return kScopeNames[static_cast<std::size_t>(scope)]; }

// The match is exact and case-sensitive: "write" gives index 1 and so kWrite, while "Write" or an
// empty name gives no level.
std::optional<AccessScope> scope_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kScopeNames.size(); ++i) {
    if (kScopeNames[i] == name) return static_cast<AccessScope>(i);
  }
  return std::nullopt;
}

fs::path config_path(const layout::DataDir& data_dir, std::string_view agent) {
  return agents::agent_dir_path(data_dir, agent) / std::string(kConfigFileName);
}

Result<TaskManagerConfig> load(const layout::DataDir& data_dir, std::string_view agent) {
  // An id that is no agent reference (".." segments, slashes at the ends) names no agent folder
  // and so no file: it holds the defaults.
  auto reference = agents::validate_agent_reference(agent);
  // The reference must also come back unchanged from validation. An id that validates only in some
  // altered form gets the defaults, not the settings of the agent it resembles.
  if (!reference || *reference != agent) return TaskManagerConfig{};
  if (auto contained = agents::check_agent_path_contained(data_dir, agent); !contained) return fail(contained.error());
  const fs::path path = config_path(data_dir, agent);
  std::error_code ec;
  // symlink_status looks at the entry itself and does not follow a link, which is what lets the
  // regular-file test below notice one.
  const fs::file_status status = fs::symlink_status(path, ec);
  // Tested before the error code, because a missing file may set that code too. Swapping the two
  // checks could turn "never configured" into an error.
  if (status.type() == fs::file_type::not_found) return TaskManagerConfig{};
  if (ec) return fail(unreadable(agent, path, ec.message()));
  // The settings are the agent's own file; a link there could make them another file's bytes.
  if (status.type() != fs::file_type::regular) return fail(unreadable(agent, path, "not a regular file"));
  auto text = fsio::read_file(path);
  if (!text) return fail(unreadable(agent, path, text.error()));
  auto config = codec::decode_text<TaskManagerConfig>(*text);
  if (!config) return fail(unreadable(agent, path, config.error()));
  // Set here because the record's field list leaves it out, so decoding never fills it. It marks
  // that a file exists, even one whose values all equal the defaults, and it widens what the
  // visibility checks let the agent see.
  config->configured = true;
  return std::move(*config);
}

Status save(const layout::DataDir& data_dir, std::string_view agent, const TaskManagerConfig& config) {
  const fs::path path = config_path(data_dir, agent);
  // The agent's folder may not exist yet on a first save, and the replacement needs a directory to
  // write into.
  if (auto st = fsio::create_parent_dirs(path); !st) return fail(fmt::format("Failed to create the agent config dir: {}", st.error()));
  if (auto st = fsio::atomic_replace(path, codec::write_pretty(config)); !st) {
    return fail(fmt::format("Failed to write the config: {}", st.error()));
  }
  return {};
}

// A workspace entry replaces the general level in both directions. With scope read and
// per_workspace {"w1": write}, "w1" gives write and "w2" falls back to read; with scope execute
// and {"w1": read}, "w1" gives only read.
AccessScope effective_scope(const TaskManagerConfig& config, const std::optional<std::string>& workspace_id) {
  if (!workspace_id) return config.scope;
  auto it = config.per_workspace.find(*workspace_id);
  return it == config.per_workspace.end() ? config.scope : it->second;
}

AccessScope task_effective_scope(const TaskManagerConfig& config, const task_manager::Task& task) {
  if (task.access_scope) {
    // A name that is not one of the three levels is ignored, and the task is then judged by its
    // workspace like one without a level of its own.
    if (auto own = scope_from_name(*task.access_scope)) return *own;
  }
  return effective_scope(config, task.workspace_id);
}

// The common end of the level gates. The decision rests on the two levels alone; the workspace id
// only adds detail to the refusal text.
Status require_granted_scope(AccessScope granted, AccessScope needed, std::string_view agent, std::string_view tool,
                             const std::optional<std::string>& workspace_id) {
  // Levels compare by enum order: held write (1) satisfies a need for read (0) but not for execute
  // (2).
  if (allows(granted, needed)) return {};
  spdlog::info("[687C] task denied: {} asked {} with scope {}", agent, tool, scope_name(granted));
  const std::string where = workspace_id ? fmt::format(" for workspace {}", *workspace_id) : std::string();
  return fail(fmt::format(
      "task denied: '{}' requires the '{}' access level{}; '{}' holds '{}' — the user can raise it in the "
      "ThimraCalendar plugin settings",
      tool, scope_name(needed), where, agent, scope_name(granted)));
}

Status require_scope(const TaskManagerConfig& config, AccessScope needed, std::string_view agent,
                     std::string_view tool, const std::optional<std::string>& workspace_id) {
  return require_granted_scope(effective_scope(config, workspace_id), needed, agent, tool, workspace_id);
}

Status require_task_scope(const TaskManagerConfig& config, AccessScope needed, std::string_view agent,
                          std::string_view tool, const task_manager::Task& task) {
  return require_granted_scope(task_effective_scope(config, task), needed, agent, tool, task.workspace_id);
}

Status require_visible(const task_manager::Task& task, const TaskManagerConfig& config,
                       const std::vector<std::string>& member_workspaces, std::string_view agent) {
  // Passing the configured flag on is what keeps an agent without a settings file to the narrower
  // view.
  if (task_manager::task_visible_to(task, agent, member_workspaces, config.configured)) return {};
  return fail(fmt::format(
      "task denied: task {} is not visible to you (the ThimraCalendar visibility rule: your assigned tasks, plus "
      "your workspaces' tasks when your access is configured)",
      task.id));
}

Status refuse_user_only_fields(const codec::Value& params, std::string_view tool) {
  for (std::string_view key : kUserOnlyFields) {
    // Presence alone is refused, whatever the value: a key sent with null or false is still found
    // and fails the call. The first match in table order is the one named.
    if (params.find(key) == nullptr) continue;
    return fail(fmt::format(
        "task denied: '{}' is a USER-only field — an agent never sets the ceiling posture or Always Allow. Only the "
        "user lifts a ceiling or grants Always Allow, from their own UI ('{}' refused).",
        key, tool));
  }
  return {};
}

Status require_events_enabled(const TaskManagerConfig& config, std::string_view agent, std::string_view tool) {
  if (config.events_enabled) return {};
  spdlog::info("[690A] events denied: {} asked {} with events_enabled off", agent, tool);
  return fail(fmt::format(
      "calendar denied: '{}' refused because calendar events are not enabled for you — the user controls this with "
      "the events toggle in the ThimraCalendar plugin settings",
      tool));
}

bool event_visible_to(const task_manager::CalendarEvent& event, std::string_view agent,
                      const std::vector<std::string>& member_workspaces, bool configured) {
  // Authorship is tested first, so an agent sees its own events even without a settings file and
  // even in a workspace it does not belong to.
  if (event.created_by == agent) return true;
  if (!configured) return false;
  // Reached only when configured: an event tied to no workspace is then open to the agent whoever
  // created it.
  if (!event.workspace_id) return true;
  return std::find(member_workspaces.begin(), member_workspaces.end(), *event.workspace_id) != member_workspaces.end();
}

}  // namespace quillmere::task_plugin

namespace quillmere::codec {

Status Codec<task_plugin::AccessScope>::read(TextReader& r, task_plugin::AccessScope& out) {
  std::string name;
  if (auto st = Codec<std::string>::read(r, name); !st) return st;
  auto scope = task_plugin::scope_from_name(name);
  // An unknown name is a decoding error, not a fallback to read, so a misspelt level makes load
  // fail as a whole. The output is assigned only after the name is recognised.
  if (!scope) return r.fail(unknown_variant(name, task_plugin::kScopeNames));
  out = *scope;
  return {};
}

Status Codec<task_plugin::AccessScope>::from_value(const Value& v, task_plugin::AccessScope& out,
                                                   const ValueSource& src) {
  std::string name;
  if (auto st = Codec<std::string>::from_value(v, name, src); !st) return st;
  auto scope = task_plugin::scope_from_name(name);
  if (!scope) return fail(unknown_variant(name, task_plugin::kScopeNames));
  out = *scope;
  return {};
}

}  // namespace quillmere::codec
