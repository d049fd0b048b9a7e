/*
 * Turns the loosely typed parameters of a tool call into checked C++ values, and full records into
 * the short ones of the list answers. The readers build on each other: param_task_id uses
 * param_str, which uses param_raw_str, and param_opt_i64 uses param_i64. An empty optional leaves
 * it to the tool whether a missing value matters, while the functions returning a Result word the
 * refusal themselves.
 */
#include "task_plugin/params.h"

#include <limits>

#include <fmt/format.h>

#include "codec/codec.h"
#include "utils/text.h"

namespace quillmere::task_plugin {

namespace {

// Copies the named members of a record's value form.
codec::Value pick(const codec::Value& whole, std::initializer_list<std::string_view> keys) {
  codec::Value out = codec::Value::object();
  for (std::string_view key : keys) {
    // A key the record lacks is written as null rather than left out, so the short records have
    // the same members every time.
    const codec::Value* v = whole.find(key);
    out.set(std::string(key), v ? *v : codec::Value());
  }
  return out;
}

}  // namespace

std::optional<std::string> param_raw_str(const codec::Value& params, std::string_view key) {
  const codec::Value* v = params.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::string> param_str(const codec::Value& params, std::string_view key) {
  auto raw = param_raw_str(params, key);
  if (!raw) return std::nullopt;
  // The view points into raw, so the result has to be a new string. "  daily " gives "daily", and
  // "   " counts as absent.
  std::string_view trimmed = utils::trim_whitespace(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::int64_t> param_i64(const codec::Value& params, std::string_view key) {
  const codec::Value* v = params.find(key);
  if (!v) return std::nullopt;
  if (v->type() == codec::Value::Type::kInt) return v->as_int();
  // An unsigned value is taken up to 9223372036854775807; one more would turn negative in the
  // cast, so it reads as absent. Other kinds, such as the string "5", are absent too.
  if (v->type() == codec::Value::Type::kUint && v->as_uint() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_uint());
  return std::nullopt;
}

Result<task_manager::Given<std::optional<std::int64_t>>> param_opt_i64(const codec::Value& params,
                                                                       std::string_view key) {
  using Out = task_manager::Given<std::optional<std::int64_t>>;
  const codec::Value* v = params.find(key);
  if (!v) return Out{};
  // The outer Given says whether the key was there and the inner optional holds the number, so a
  // null must build an explicit empty optional to differ from Out{} above.
  if (v->is_null()) return Out(std::optional<std::int64_t>());
  if (auto n = param_i64(params, key)) return Out(std::optional<std::int64_t>(*n));
  return fail(fmt::format("invalid '{}': expected a number (or null to clear), got {}", key, codec::write_compact(*v)));
}

Result<std::string> param_task_id(const codec::Value& params, std::string_view tool) {
  if (auto id = param_str(params, "task_id")) return std::move(*id);
  return fail(fmt::format("{} requires 'task_id'", tool));
}

bool has_param(const codec::Value& params, std::string_view key) { return params.find(key) != nullptr; }

Result<std::string> resolve_agent(const std::optional<std::string>& agent_id) {
  if (agent_id) {
    std::string_view trimmed = utils::trim_whitespace(*agent_id);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fail("the Task Manager tools require a calling agent — the call is refused.");
}

codec::Value slim_task(const task_manager::Task& task) {
  return pick(codec::to_value(task), {"id", "title", "status", "temporality", "next_fire_at", "workspace_id", "assignments"});
}

codec::Value slim_event(const task_manager::CalendarEvent& event) {
  return pick(codec::to_value(event),
              {"id", "title", "description", "start_at", "end_at", "all_day", "workspace_id", "recurrence_rule"});
}

}  // namespace quillmere::task_plugin
