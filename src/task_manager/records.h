// The task as the store hands it out, its assignments and notification preferences, and the
// checks a create or a patch runs before it writes.
//
// A Task is only written (text form: compact, keys in declaration order; value form: keys
// sorted). TaskAssignment and NotifyPolicy are also read: from requests and from the text kept in
// the `assignments` and `notify_policy` columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "codec/record.h"
#include "database/statement.h"

namespace quillmere::task_manager {

// The sound of a task's notifications and of an event's reminders.
enum class SoundPolicy { kInherit, kOn, kOff };

std::string_view sound_policy_name(SoundPolicy policy);
// No text gives no policy; "inherit", "on" and "off" (exactly) their value; anything else fails
// with "invalid sound_policy '{}' (NULL, inherit, on or off)".
Result<std::optional<SoundPolicy>> parse_sound_policy(const std::optional<std::string>& text);

struct NotifyPolicy {
  bool on_fire = true;
  bool on_failure = true;
  bool on_completion = true;
  bool on_action_needed = false;
  std::optional<std::int64_t> reminder_before_seconds;  // lead time of the reminder; none: no reminder
  SoundPolicy sound = SoundPolicy::kInherit;
  friend bool operator==(const NotifyPolicy&, const NotifyPolicy&) = default;
};

struct TaskAssignment {
  std::string agentname;
  std::string role;
  friend bool operator==(const TaskAssignment&, const TaskAssignment&) = default;
};

struct Task {
  std::string id;
  std::string title;
  std::string description;
  std::optional<std::string> workspace_id;
  std::string temporality;  // "one_off" or "recurrent"
  std::optional<std::int64_t> interval_seconds;
  std::optional<std::int64_t> next_fire_at;
  std::optional<std::int64_t> ceiling;
  std::optional<std::int64_t> ceiling_window_seconds;
  bool always_allow = false;
  std::string retry_policy;
  std::int64_t retry_max = 0;
  std::string status;
  std::optional<std::string> session_id;
  std::vector<TaskAssignment> assignments;
  std::optional<std::string> access_scope;
  std::optional<std::string> missed_fire_policy;
  std::optional<std::int64_t> stale_after_seconds;
  std::optional<NotifyPolicy> notify_policy;
  bool open_tab_on_fire = true;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::uint32_t run_count = 0;
  std::optional<std::string> last_outcome_kind;
};

// Every name trimmed of Unicode white space must be non-empty ("assignment agentname must be a
// non-empty name"); every role at most 2000 characters ("assignment role exceeds the
// 2000-character cap"). The first failing assignment decides; nothing is changed.
Status validate_assignments(const std::vector<TaskAssignment>& assignments);
// None, "read", "write", "execute"; else "invalid access_scope '{}' (NULL, read, write or execute)".
Status validate_access_scope(const std::optional<std::string>& value);
// None, "run_on_reopen", "only_if_on_time"; else "invalid missed_fire_policy '{}' (NULL,
// run_on_reopen or only_if_on_time)".
Status validate_missed_fire_policy(const std::optional<std::string>& value);

// The 24 columns of the task projection, in order.
extern const std::string_view kTaskProjection;

// Reads one row of the task projection. A column of the wrong storage class, or a NULL where a
// value is required, fails naming the column; stored assignments or a policy that do not read
// give an empty list or no policy.
Result<Task> task_from_row(const database::Statement& row);

// Reads a stored assignment list or policy; what does not read gives an empty list or none.
std::vector<TaskAssignment> parse_stored_assignments(std::string_view text);

// Checks a row's column against a storage class: "column {i} ({name}) holds {found}, not {what}".
Status expect_column(const database::Statement& row, int column, database::Statement::ColumnType type, bool nullable);

}  // namespace quillmere::task_manager

namespace quillmere::codec {

template <>
struct Codec<task_manager::SoundPolicy> {
  static Status read(TextReader& r, task_manager::SoundPolicy& out);
  static Status from_value(const Value& v, task_manager::SoundPolicy& out, const ValueSource&);
  template <class W>
  static void write(W& w, task_manager::SoundPolicy p) {
    w.string(std::string(task_manager::sound_policy_name(p)));
  }
};

template <>
struct RecordTraits<task_manager::NotifyPolicy> {
  using T = task_manager::NotifyPolicy;
  static constexpr std::string_view name = "NotifyPolicy";
  static constexpr auto fields = std::tuple{
      field("on_fire", &T::on_fire).defaulted(),
      field("on_failure", &T::on_failure).defaulted(),
      field("on_completion", &T::on_completion).defaulted(),
      field("on_action_needed", &T::on_action_needed).defaulted(),
      field("reminder_before_seconds", &T::reminder_before_seconds).optional(),
      field("sound", &T::sound).defaulted(),
  };
};

template <>
struct RecordTraits<task_manager::TaskAssignment> {
  using T = task_manager::TaskAssignment;
  static constexpr std::string_view name = "TaskAssignment";
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname),
      field("role", &T::role).defaulted(),
  };
};

template <>
struct RecordTraits<task_manager::Task> {
  using T = task_manager::Task;
  static constexpr std::string_view name = "Task";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("title", &T::title),
      field("description", &T::description),
      field("workspace_id", &T::workspace_id),
      field("temporality", &T::temporality),
      field("interval_seconds", &T::interval_seconds),
      field("next_fire_at", &T::next_fire_at),
      field("ceiling", &T::ceiling),
      field("ceiling_window_seconds", &T::ceiling_window_seconds),
      field("always_allow", &T::always_allow),
      field("retry_policy", &T::retry_policy),
      field("retry_max", &T::retry_max),
      field("status", &T::status),
      field("session_id", &T::session_id),
      field("assignments", &T::assignments),
      field("access_scope", &T::access_scope),
      field("missed_fire_policy", &T::missed_fire_policy),
      field("stale_after_seconds", &T::stale_after_seconds),
      field("notify_policy", &T::notify_policy),
      field("open_tab_on_fire", &T::open_tab_on_fire),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at),
      field("run_count", &T::run_count),
      field("last_outcome_kind", &T::last_outcome_kind),
  };
};

}  // namespace quillmere::codec
