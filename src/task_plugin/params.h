// How the task-manager tools read a call: the calling agent, the parameters by key (a value of
// the wrong kind reads as absent, except where a tool can clear a field), and the short records
// the list tools answer with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codec/value.h"
#include "task_manager/event_records.h"
#include "task_manager/records.h"
#include "task_manager/requests.h"

namespace quillmere::task_plugin {

// A JSON string, trimmed, when something is left; anything else is absent.
std::optional<std::string> param_str(const codec::Value& params, std::string_view key);
// A JSON string as given (not trimmed); anything else is absent.
std::optional<std::string> param_raw_str(const codec::Value& params, std::string_view key);
// A JSON integer that fits a signed 64-bit integer; anything else is absent.
std::optional<std::int64_t> param_i64(const codec::Value& params, std::string_view key);
// Absent: not given; null: given, cleared; an integer: given, set; anything else fails with
// "invalid '{key}': expected a number (or null to clear), got {value}".
Result<task_manager::Given<std::optional<std::int64_t>>> param_opt_i64(const codec::Value& params,
                                                                       std::string_view key);
// The trimmed `task_id`, or "{tool} requires 'task_id'".
Result<std::string> param_task_id(const codec::Value& params, std::string_view tool);
// Whether the key is present, with any value (null included).
bool has_param(const codec::Value& params, std::string_view key);

// The calling agent, trimmed; none or blanks refuse the call.
Result<std::string> resolve_agent(const std::optional<std::string>& agent_id);

// {id, title, status, temporality, next_fire_at, workspace_id, assignments}
codec::Value slim_task(const task_manager::Task& task);
// {id, title, description, start_at, end_at, all_day, workspace_id, recurrence_rule}
codec::Value slim_event(const task_manager::CalendarEvent& event);

}  // namespace quillmere::task_plugin
