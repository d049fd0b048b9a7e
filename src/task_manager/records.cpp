/*
 * Checks the free-text settings of a task and rebuilds a Task from a row of the select list
 * defined here. The validators return a ready-made error message, while row values pass through a
 * reader that walks the columns in projection order. Columns that hold encoded text are decoded
 * last and leniently, so text that does not decode costs one field and not the whole task. A
 * single name lookup for sound policies serves the plain-text check and both codec readers, which
 * therefore accept the same spellings.
 */
#include "task_manager/records.h"

#include <array>

#include <fmt/format.h>

#include "codec/codec.h"
#include "task_manager/sql_values.h"
#include "utils/text.h"

namespace quillmere::task_manager {

using ColumnType = database::Statement::ColumnType;

// Any value besides kOn and kOff comes out as "inherit", which sound_from_name reads back as
// kInherit.
std::string_view sound_policy_name(SoundPolicy policy) {
  switch (policy) {
    case SoundPolicy::kOn: return "on";
    case SoundPolicy::kOff: return "off";
    default: return "inherit";
  }
}

namespace {

std::optional<SoundPolicy> sound_from_name(std::string_view name) {
  if (name == "inherit") return SoundPolicy::kInherit;
  if (name == "on") return SoundPolicy::kOn;
  if (name == "off") return SoundPolicy::kOff;
  return std::nullopt;
}

// Feeds only the error text of the two codec readers. Which names are accepted is decided in
// sound_from_name, so a new policy has to be added to both, and to sound_policy_name.
constexpr std::array<std::string_view, 3> kSoundNames = {"inherit", "on", "off"};

std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::kInteger: return "an integer";
    case ColumnType::kFloat: return "a real number";
    case ColumnType::kText: return "text";
    case ColumnType::kBlob: return "a blob";
    default: return "NULL";
  }
}

}  // namespace

// The inner optional keeps "not given" apart from an explicit "inherit", so a caller tests the
// Result first and the optional second.
Result<std::optional<SoundPolicy>> parse_sound_policy(const std::optional<std::string>& text) {
  if (!text) return std::optional<SoundPolicy>{};
  if (auto p = sound_from_name(*text)) return std::optional<SoundPolicy>{*p};
  return fail(fmt::format("invalid sound_policy '{}' (NULL, inherit, on or off)", *text));
}

Status validate_assignments(const std::vector<TaskAssignment>& assignments) {
  for (const TaskAssignment& a : assignments) {
    // Trimming serves the test alone: " Ada " passes and keeps its blanks, while a name of blanks
    // only fails.
    if (utils::trim_whitespace(a.agentname).empty()) return fail("assignment agentname must be a non-empty name");
    if (utils::utf8_char_count(a.role) > 2000) return fail("assignment role exceeds the 2000-character cap");
  }
  return {};
}

Status validate_access_scope(const std::optional<std::string>& value) {
  if (!value || *value == "read" || *value == "write" || *value == "execute") return {};
  return fail(fmt::format("invalid access_scope '{}' (NULL, read, write or execute)", *value));
}

Status validate_missed_fire_policy(const std::optional<std::string>& value) {
  if (!value || *value == "run_on_reopen" || *value == "only_if_on_time") return {};
  return fail(fmt::format("invalid missed_fire_policy '{}' (NULL, run_on_reopen or only_if_on_time)", *value));
}

// task_from_row reads these columns by position, so an entry added, dropped or moved here needs
// the same change there. The subqueries refer to tasks.id, so the query has to select from tasks
// under that name. A task without runs gives a count of 0 and a NULL outcome; of runs fired at the
// same moment, the one with the higher id counts as last.
const std::string_view kTaskProjection =
    "id, title, description, workspace_id, temporality, interval_seconds, next_fire_at, ceiling, "
    "ceiling_window_seconds, always_allow, retry_policy, retry_max, status, session_id, assignments, "
    "access_scope, missed_fire_policy, stale_after_seconds, notify_policy, open_tab_on_fire, created_at, "
    "updated_at, (SELECT COUNT(*) FROM task_runs r WHERE r.task_id = tasks.id) AS run_count, "
    "(SELECT outcome_kind FROM task_runs r2 WHERE r2.task_id = tasks.id ORDER BY r2.fired_at DESC, r2.id DESC "
    "LIMIT 1) AS last_outcome_kind";

Status expect_column(const database::Statement& row, int column, ColumnType type, bool nullable) {
  const ColumnType found = row.column_type(column);
  if (found == type || (nullable && found == ColumnType::kNull)) return {};
  return fail(fmt::format("column {} ({}) holds {}, not {}", column, row.column_name(column), type_name(found),
                          type_name(type)));
}

std::vector<TaskAssignment> parse_stored_assignments(std::string_view text) {
  auto list = codec::decode_text<std::vector<TaskAssignment>>(text);
  return list ? std::move(*list) : std::vector<TaskAssignment>{};
}

Result<Task> task_from_row(const database::Statement& row) {
  Task t;
  RowReader c(row);
  std::int64_t count = 0;
  std::string assignments;
  std::optional<std::string> policy;
  // The reader is given no column numbers, so the calls below have to follow kTaskProjection one
  // for one. Each && goes on only after a success, which leaves the first failure in st.
  Status st;
  (void)((st = c.text(t.id)) && (st = c.text(t.title)) && (st = c.text(t.description)) &&
         (st = c.opt_text(t.workspace_id)) && (st = c.text(t.temporality)) && (st = c.opt_integer(t.interval_seconds)) &&
         (st = c.opt_integer(t.next_fire_at)) && (st = c.opt_integer(t.ceiling)) &&
         (st = c.opt_integer(t.ceiling_window_seconds)) && (st = c.flag(t.always_allow)) &&
         (st = c.text(t.retry_policy)) && (st = c.integer(t.retry_max)) && (st = c.text(t.status)) &&
         (st = c.opt_text(t.session_id)) && (st = c.text(assignments)) && (st = c.opt_text(t.access_scope)) &&
         (st = c.opt_text(t.missed_fire_policy)) && (st = c.opt_integer(t.stale_after_seconds)) &&
         (st = c.opt_text(policy)) && (st = c.flag(t.open_tab_on_fire)) && (st = c.integer(t.created_at)) &&
         (st = c.integer(t.updated_at)) && (st = c.integer(count)) && (st = c.opt_text(t.last_outcome_kind)));
  if (!st) return fail(st.error());
  t.assignments = parse_stored_assignments(assignments);
  // A NULL column and a policy that does not decode end up alike, with notify_policy empty.
  if (policy) {
    if (auto p = codec::decode_text<NotifyPolicy>(*policy)) t.notify_policy = *p;
  }
  t.run_count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(count));
  return t;
}

}  // namespace quillmere::task_manager

namespace quillmere::codec {

// The output is assigned only once the name is known, so a failed read leaves it as it was.
Status Codec<task_manager::SoundPolicy>::read(TextReader& r, task_manager::SoundPolicy& out) {
  std::string name;
  if (auto st = Codec<std::string>::read(r, name); !st) return st;
  auto p = task_manager::sound_from_name(name);
  if (!p) return r.fail(unknown_variant(name, task_manager::kSoundNames));
  out = *p;
  return {};
}

// Same lookup as read, but for an already parsed value, so the unknown name is reported through
// the plain fail and not through a text reader.
Status Codec<task_manager::SoundPolicy>::from_value(const Value& v, task_manager::SoundPolicy& out,
                                                    const ValueSource& src) {
  std::string name;
  if (auto st = Codec<std::string>::from_value(v, name, src); !st) return st;
  auto p = task_manager::sound_from_name(name);
  if (!p) return fail(unknown_variant(name, task_manager::kSoundNames));
  out = *p;
  return {};
}

}  // namespace quillmere::codec
