/*
 * Carries out the calendar tools an agent can call: list, create, update and delete. Each one
 * loads the agent's settings through calendar_config, which also applies the calendar switch, and
 * then works inside on_task_store. Update and delete go through on_visible_event, which finds the
 * event and checks its visibility before the write level is tested, since that level depends on
 * the workspace of the stored event. Create tests the level against the workspace named in the
 * request, and list filters its rows one by one. Failures are passed up as texts, and the answers
 * are codec objects.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codec/codec.h"
#include "layout/data_folders.h"
#include "task_plugin/access.h"
#include "task_plugin/params.h"
#include "task_plugin/tools.h"
#include "workspace_v1/agent_index.h"

namespace quillmere::task_plugin {

namespace {

using task_manager::CalendarEvent;
using task_manager::TaskManagerStore;

constexpr std::string_view kSeriesNote =
    "the rows are SERIES masters when recurrence_rule is set — expand them with the RRULE for the actual occurrences";

// Keys that would change one occurrence of a series: the user's own dialog does that.
constexpr std::string_view kOccurrenceKeys[] = {"occurrence_start", "exdate"};

codec::Value event_answer(const CalendarEvent& event) {
  codec::Value out = codec::Value::object();
  out.set("event", codec::to_value(event));
  return out;
}

// A missing key and a value that is not a number both give none. The decode result is dereferenced
// unchecked because is_number has already been tested.
std::optional<double> number_param(const codec::Value& params, std::string_view key) {
  const codec::Value* v = params.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return *codec::decode<double>(*v);
}

// None means the value did not decode as an array of integers. The callers treat that differently:
// event_create stores no reminders, while an update is refused through clearable.
std::optional<std::vector<std::int64_t>> offsets_param(const codec::Value& v) {
  auto offsets = codec::decode<std::vector<std::int64_t>>(v);
  if (!offsets) return std::nullopt;
  return std::move(*offsets);
}

// A field an update may clear: absent leaves it, null clears it, `read` takes any other value or
// answers none for a value of the wrong kind, which fails with `wrong`.
template <class X, class Read>
Status clearable(const codec::Value& params, std::string_view key, task_manager::Given<std::optional<X>>& field,
                 Read read, const std::function<std::string(const codec::Value&)>& wrong) {
  // Three outcomes have to stay apart. For "place", a missing key returns with the field
  // untouched, null stores an empty optional as the given value, and "Room 2" stores that text.
  // Folding the first two together would make every partial update wipe the fields it does not
  // mention.
  const codec::Value* v = params.find(key);
  if (!v) return {};
  if (v->is_null()) {
    field = std::optional<X>();
    return {};
  }
  std::optional<X> value = read(*v);
  // The field is left as it was on a value of the wrong kind; for "place" sent as 5, the reader
  // gives none and the caller receives the error text.
  if (!value) return fail(wrong(*v));
  field = std::move(value);
  return {};
}

// Builds the error text only when a value is actually refused. The returned function holds views
// of key and what, so their characters must outlive it; the callers here pass string literals.
std::function<std::string(const codec::Value&)> expected(std::string_view key, std::string_view what) {
  return [key, what](const codec::Value& v) {
    return fmt::format("invalid '{}': expected {} (or null to clear), got {}", key, what, codec::write_compact(v));
  };
}

// Builds a patch holding only what the request gives. Title, description, times and all_day are
// set when their reader yields a value and otherwise stay unset, so they cannot be cleared with
// null here; the remaining fields go through clearable. A workspace_id in the request is not read,
// so an update does not move an event to another workspace.
Result<task_manager::EventPatch> event_patch(const codec::Value& params) {
  task_manager::EventPatch patch;
  if (auto title = param_str(params, "title")) patch.title = std::move(*title);
  if (auto description = param_raw_str(params, "description")) patch.description = std::move(*description);
  if (auto start = param_i64(params, "start_at")) patch.start_at = *start;
  if (auto end = param_i64(params, "end_at")) patch.end_at = *end;
  // A value that is not a boolean is passed over without an error, and the stored flag stays as it
  // is.
  if (const codec::Value* v = params.find("all_day"); v && v->is_bool()) patch.all_day = v->as_bool();
  auto string_of = [](const codec::Value& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    return v.as_string();
  };
  auto number_of = [](const codec::Value& v) -> std::optional<double> {
    if (!v.is_number()) return std::nullopt;
    return *codec::decode<double>(v);
  };
  if (auto st = clearable(params, "recurrence_rule", patch.recurrence_rule, string_of,
                          expected("recurrence_rule", "a string"));
      !st)
    return fail(st.error());
  if (auto st = clearable(params, "place", patch.place, string_of, expected("place", "a string")); !st)
    return fail(st.error());
  if (auto st = clearable(params, "place_lat", patch.place_lat, number_of, expected("place_lat", "a number")); !st)
    return fail(st.error());
  if (auto st = clearable(params, "place_lon", patch.place_lon, number_of, expected("place_lon", "a number")); !st)
    return fail(st.error());
  // offsets_param serves directly as the reader, so one element that is not an integer refuses the
  // whole list. Unlike the other messages, this one does not echo the value received.
  if (auto st = clearable(params, "reminders", patch.reminders, offsets_param,
                          [](const codec::Value&) {
                            return std::string("invalid 'reminders': expected an array of offsets (or null to clear)");
                          });
      !st)
    return fail(st.error());
  return patch;
}

// The calendar gate, the agent's workspaces and the visibility of the addressed event, then
// `work` on the event as stored.
Result<codec::Value> on_visible_event(const layout::DataDir& data, const std::string& agent, const std::string& event_id,
                                      const TaskManagerConfig& config,
                                      const std::function<Result<codec::Value>(TaskManagerStore&, const CalendarEvent&)>& work) {
  // Membership is looked up on each call and before the store is entered, so the visibility test
  // uses the current workspaces.
  const std::vector<std::string> workspaces = workspace_v1::agent_member_workspace_ids(data, agent);
  return on_task_store(data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    // Two layers to unwrap: the outer result fails when the lookup itself fails, while an empty
    // optional inside a good result means there is no such event.
    auto found = store.get_event(event_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(fmt::format("event {} not found", event_id));
    if (!event_visible_to(**found, agent, workspaces, config.configured)) {
      return fail(fmt::format("calendar denied: event {} is not visible to you (the ThimraCalendar visibility rule)",
                              event_id));
    }
    // The event passed on is a reference into the local lookup result. It stays valid while work
    // runs, whatever work does to the stored row, but must not be kept afterwards.
    return work(store, **found);
  });
}

// The shared first step of all four tools. A settings file that exists but cannot be read stops
// the call here, before the switch is looked at, so the defaults, which have the calendar on, do
// not stand in for it.
Result<TaskManagerConfig> calendar_config(const layout::DataDir& data, const std::string& agent, std::string_view tool) {
  auto config = load(data, agent);
  if (!config) return fail(config.error());
  if (auto st = require_events_enabled(*config, agent, tool); !st) return fail(st.error());
  return config;
}

}  // namespace

Result<codec::Value> event_list_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  auto config = calendar_config(data, agent, "event_list");
  if (!config) return fail(config.error());
  // A listing names no workspace, so the general level is the one tested. Which events the agent
  // gets is settled per row further down.
  if (auto st = require_scope(*config, AccessScope::kRead, agent, "event_list", std::nullopt); !st)
    return fail(st.error());
  auto from = param_i64(params, "from");
  if (!from) return fail("event_list requires 'from' (unix seconds UTC)");
  auto to = param_i64(params, "to");
  if (!to) return fail("event_list requires 'to' (unix seconds UTC)");
  // Equal bounds are accepted; only a reversed range is refused.
  if (*to < *from) return fail("event_list: 'to' must not be before 'from'");
  const std::vector<std::string> workspaces = workspace_v1::agent_member_workspace_ids(data, agent);
  return on_task_store(data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    auto events = store.list_events_in_range(*from, *to, std::nullopt);
    if (!events) return fail(events.error());
    codec::Value list = codec::Value::array();
    for (const CalendarEvent& e : *events) {
      // The range query does not know the agent, so events of others are dropped here, without any
      // sign in the answer that rows were left out.
      if (event_visible_to(e, agent, workspaces, config->configured)) list.as_array().push_back(slim_event(e));
    }
    codec::Value out = codec::Value::object();
    out.set("events", std::move(list));
    // Attached to every answer, even an empty list, since a row with a recurrence rule stands for
    // a whole series and its own times do not give the later occurrences.
    out.set("note", kSeriesNote);
    return out;
  });
}

Result<codec::Value> event_create_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  auto config = calendar_config(data, agent, "event_create");
  if (!config) return fail(config.error());
  task_manager::NewEvent request;
  // Read before the other fields because the level check needs it: an agent with read in general
  // and write for "w1" may create an event in "w1" but not one without a workspace.
  request.workspace_id = param_str(params, "workspace_id");
  if (auto st = require_scope(*config, AccessScope::kWrite, agent, "event_create", request.workspace_id); !st)
    return fail(st.error());
  auto start = param_i64(params, "start_at");
  if (!start) return fail("event_create requires 'start_at' (unix seconds UTC)");
  auto end = param_i64(params, "end_at");
  if (!end) return fail("event_create requires 'end_at' (unix seconds UTC)");
  request.recurrence_rule = param_raw_str(params, "recurrence_rule");
  if (request.recurrence_rule) {
    // Checked before the store is entered, so a rule that does not pass creates nothing.
    if (auto st = task_manager::validate_recurrence_rule(*request.recurrence_rule); !st) return fail(st.error());
  }
  auto title = param_str(params, "title");
  if (!title) return fail("event_create requires a non-empty 'title'");
  request.title = std::move(*title);
  request.description = param_raw_str(params, "description").value_or("");
  request.start_at = *start;
  request.end_at = *end;
  if (const codec::Value* v = params.find("all_day"); v && v->is_bool()) request.all_day = v->as_bool();
  // Taken from the calling agent, not from the request. event_visible_to compares this field, so
  // the creator can find, change and delete the event later even without a settings file.
  request.created_by = agent;
  request.place = param_raw_str(params, "place");
  // Coordinates of the wrong kind are dropped here and the event is still created, whereas
  // event_update refuses them.
  request.place_lat = number_param(params, "place_lat");
  request.place_lon = number_param(params, "place_lon");
  // Reminders of another shape are left out, not refused.
  if (const codec::Value* v = params.find("reminders")) request.reminders = offsets_param(*v);
  return on_task_store(data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    auto event = store.create_event(request);
    if (!event) return fail(event.error());
    return event_answer(*event);
  });
}

Result<codec::Value> event_update_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  for (std::string_view key : kOccurrenceKeys) {
    // Refused before the settings or the event are loaded. Ignoring these keys instead would apply
    // a change meant for one occurrence to the whole series.
    if (has_param(params, key)) {
      return fail(fmt::format(
          "calendar denied: '{}' does not ride event_update — occurrence exceptions are the user's arms (their UI's "
          "'this occurrence' dialog)",
          key));
    }
  }
  auto event_id = param_str(params, "event_id");
  if (!event_id) return fail("event_update requires 'event_id'");
  auto config = calendar_config(data, agent, "event_update");
  if (!config) return fail(config.error());
  return on_visible_event(data, agent, *event_id, *config,
                          [&](TaskManagerStore& store, const CalendarEvent& event) -> Result<codec::Value> {
                            // Uses the workspace of the stored event, which is known only after
                            // the lookup. It runs after the visibility check, so an agent that
                            // cannot see the event gets that refusal and not one about levels.
                            if (auto st = require_scope(*config, AccessScope::kWrite, agent, "event_update",
                                                        event.workspace_id);
                                !st)
                              return fail(st.error());
                            // The rule is validated ahead of the patch, and both come before
                            // patch_event, so a request with one bad field changes nothing, even
                            // if its other fields are fine.
                            if (auto rule = param_raw_str(params, "recurrence_rule")) {
                              if (auto st = task_manager::validate_recurrence_rule(*rule); !st) return fail(st.error());
                            }
                            auto patch = event_patch(params);
                            if (!patch) return fail(patch.error());
                            // The answer is built from the event patch_event returns, not from the
                            // one looked up earlier, which still holds the old values.
                            auto stored = store.patch_event(event.id, *patch, agent);
                            if (!stored) return fail(stored.error());
                            return event_answer(*stored);
                          });
}

Result<codec::Value> event_delete_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  auto event_id = param_str(params, "event_id");
  if (!event_id) return fail("event_delete requires 'event_id'");
  auto config = calendar_config(data, agent, "event_delete");
  if (!config) return fail(config.error());
  return on_visible_event(data, agent, *event_id, *config,
                          [&](TaskManagerStore& store, const CalendarEvent& event) -> Result<codec::Value> {
                            // Deleting needs the same write level as changing, again taken from
                            // the workspace of the stored event; execute is not required.
                            if (auto st = require_scope(*config, AccessScope::kWrite, agent, "event_delete",
                                                        event.workspace_id);
                                !st)
                              return fail(st.error());
                            if (auto st = store.delete_event(event.id); !st) return fail(st.error());
                            codec::Value out = codec::Value::object();
                            out.set("deleted", true);
                            // Reading the id after the deletion is fine because event refers to
                            // the looked-up copy held by on_visible_event, not to the stored row.
                            out.set("event_id", event.id);
                            return out;
                          });
}

}  // namespace quillmere::task_plugin
