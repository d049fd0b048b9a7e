// Each agent's task access: a general level (read, write, execute), levels per workspace, and
// whether the calendar tools serve it. The user sets it from the agent's page; it is kept in
// `<data>/agents/<agent>/TASK_MANAGER_INSTRUCTIONS.json` and read afresh by every tool call,
// so a saved change holds from the next call on.
//
// A missing file means "never configured": read access, calendar on, and only the agent's
// assigned tasks and its own events visible. A file that exists but cannot be read or does not
// parse is reported as an error, never taken for the defaults, so an agent's grants are not
// silently lost (nor silently kept) after a torn write; the user saves the settings again.
//
// The gates below are what the tools apply before they change anything; each refusal is a text
// for the agent.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codec/record.h"
#include "layout/data_folders.h"
#include "task_manager/event_records.h"
#include "task_manager/records.h"

namespace quillmere::task_plugin {

namespace fs = std::filesystem;

// Ordered lowest first: a held level allows every level at or below it.
enum class AccessScope { kRead, kWrite, kExecute };

std::string_view scope_name(AccessScope scope);  // "read", "write", "execute"
std::optional<AccessScope> scope_from_name(std::string_view name);
inline bool allows(AccessScope held, AccessScope needed) { return held >= needed; }

struct TaskManagerConfig {
  AccessScope scope = AccessScope::kRead;
  std::map<std::string, AccessScope> per_workspace;
  bool events_enabled = true;
  // True only when read from an existing file; never stored or sent.
  bool configured = false;
  friend bool operator==(const TaskManagerConfig&, const TaskManagerConfig&) = default;
};

inline constexpr std::string_view kConfigFileName = "TASK_MANAGER_INSTRUCTIONS.json";

// <data>/agents/<agent>/TASK_MANAGER_INSTRUCTIONS.json
fs::path config_path(const layout::DataDir& data_dir, std::string_view agent);

// The agent's configuration. No file (or an agent id that names no agent folder): the defaults,
// not configured. A file that cannot be read or parsed: an error naming the file and the cause.
Result<TaskManagerConfig> load(const layout::DataDir& data_dir, std::string_view agent);

// Writes the configuration (pretty, keys scope, per_workspace, events_enabled) through an atomic
// replace, so a reader sees the old file or the new one, never a torn one.
Status save(const layout::DataDir& data_dir, std::string_view agent, const TaskManagerConfig& config);

// The level of a workspace (its own entry, else the general level); no workspace: the general.
AccessScope effective_scope(const TaskManagerConfig& config, const std::optional<std::string>& workspace_id);
// A task's own access_scope ("read", "write", "execute" exactly) wins over the configuration.
AccessScope task_effective_scope(const TaskManagerConfig& config, const task_manager::Task& task);

Status require_granted_scope(AccessScope granted, AccessScope needed, std::string_view agent, std::string_view tool,
                             const std::optional<std::string>& workspace_id);
Status require_scope(const TaskManagerConfig& config, AccessScope needed, std::string_view agent,
                     std::string_view tool, const std::optional<std::string>& workspace_id);
Status require_task_scope(const TaskManagerConfig& config, AccessScope needed, std::string_view agent,
                          std::string_view tool, const task_manager::Task& task);
// Assigned tasks are visible; with the access configured, also tasks without a workspace and
// those of the agent's workspaces.
Status require_visible(const task_manager::Task& task, const TaskManagerConfig& config,
                       const std::vector<std::string>& member_workspaces, std::string_view agent);
// "ceiling", "ceiling_window_seconds", "always_allow": only the user sets them.
Status refuse_user_only_fields(const codec::Value& params, std::string_view tool);

// The calendar switch of the configuration.
Status require_events_enabled(const TaskManagerConfig& config, std::string_view agent, std::string_view tool);
// The agent's own events; with the access configured, also events without a workspace and those
// of its workspaces.
bool event_visible_to(const task_manager::CalendarEvent& event, std::string_view agent,
                      const std::vector<std::string>& member_workspaces, bool configured);

}  // namespace quillmere::task_plugin

namespace quillmere::codec {

template <>
struct Codec<task_plugin::AccessScope> {
  static Status read(TextReader& r, task_plugin::AccessScope& out);
  static Status from_value(const Value& v, task_plugin::AccessScope& out, const ValueSource&);
  template <class W>
  static void write(W& w, task_plugin::AccessScope s) {
    w.string(std::string(task_plugin::scope_name(s)));
  }
};

template <>
struct RecordTraits<task_plugin::TaskManagerConfig> {
  using T = task_plugin::TaskManagerConfig;
  static constexpr std::string_view name = "TaskManagerConfig";
  static constexpr auto fields = std::tuple{
      field("scope", &T::scope).defaulted(),
      field("per_workspace", &T::per_workspace).defaulted(),
      field("events_enabled", &T::events_enabled).defaulted(),
  };
};

}  // namespace quillmere::codec
