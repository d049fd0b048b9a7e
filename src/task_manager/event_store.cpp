// The calendar operations of TaskManagerStore: events and single occurrences of a series
// created, changed, moved, skipped, deleted and listed. A series is one row with its rule and
// two exception lists; whoever shows the occurrences expands it (recurrence.h).
#include <algorithm>

#include <fmt/format.h>

#include "codec/codec.h"
#include "task_manager/sql_values.h"
#include "task_manager/task_database.h"
#include "utils/text.h"

namespace quillmere::task_manager {

namespace {

// event_from_row reads these columns by position, so a column added or moved here needs its read
// added or moved at the same place there.
constexpr std::string_view kEventProjection =
    "id, title, description, start_at, end_at, all_day, workspace_id, recurrence_rule, recurrence_exdates, "
    "recurrence_overrides, created_by, updated_by, created_at, updated_at, place, place_lat, place_lon, reminders, "
    "sound_policy";

// A NULL column and a text that does not decode both give no list, so one unreadable list does not
// keep the event from loading.
std::optional<std::vector<std::int64_t>> integer_list(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto list = codec::decode_text<std::vector<std::int64_t>>(*text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

Result<CalendarEvent> event_from_row(const database::Statement& row) {
  CalendarEvent e;
  RowReader c(row);
  std::int64_t all_day = 0;
  std::optional<std::string> exdates, overrides, reminders, sound;
  // Each read below assigns st, and the && chain stops at the first failure, so st ends as that
  // error or as the last success.
  Status st;
  (void)((st = c.text(e.id)) && (st = c.text(e.title)) && (st = c.text(e.description)) &&
         (st = c.integer(e.start_at)) && (st = c.integer(e.end_at)) && (st = c.integer(all_day)) &&
         (st = c.opt_text(e.workspace_id)) && (st = c.opt_text(e.recurrence_rule)) && (st = c.opt_text(exdates)) &&
         (st = c.opt_text(overrides)) && (st = c.text(e.created_by)) && (st = c.text(e.updated_by)) &&
         (st = c.integer(e.created_at)) && (st = c.integer(e.updated_at)) && (st = c.opt_text(e.place)) &&
         (st = c.opt_real(e.place_lat)) && (st = c.opt_real(e.place_lon)) && (st = c.opt_text(reminders)) &&
         (st = c.opt_text(sound)));
  if (!st) return fail(st.error());
  e.all_day = all_day != 0;
  e.recurrence_exdates = integer_list(exdates);
  if (overrides) {
    // A text that does not parse is left out. One that parses to something other than an object is
    // kept here, and overrides_object refuses it before a write.
    if (auto v = codec::parse(*overrides)) e.recurrence_overrides = std::move(*v);
  }
  e.reminders = integer_list(reminders);
  // An unknown policy name is dropped and the event still loads; the writes are stricter and fail
  // on such a name through validate_sound_policy.
  if (sound && parse_sound_policy(sound)) e.sound_policy = sound;
  return e;
}

// The event reads go through here, so they share one projection and one row mapping. The tail
// becomes part of the SQL text and should hold only fixed clauses and placeholders; a caller's
// data belongs in values, where it is bound. The three texts tell apart a failure to prepare, to
// run and to read a row.
Result<std::vector<CalendarEvent>> query_events(database::Connection& conn, std::string_view tail,
                                                const SqlValues& values, std::string_view prepare_text,
                                                std::string_view run_text, std::string_view row_text) {
  return collect_rows<CalendarEvent>(conn, fmt::format("SELECT {} FROM calendar_events {}", kEventProjection, tail),
                                     values, prepare_text, run_text, row_text, event_from_row);
}

// A place made only of whitespace counts as no place and gives NULL in the column.
std::optional<std::string> trimmed_place(const std::optional<std::string>& place) {
  if (!place) return std::nullopt;
  std::string t(utils::trim_whitespace(*place));
  if (t.empty()) return std::nullopt;
  return t;
}

// Normalizes before encoding, so the column gets either NULL or a non-empty sorted list: {600, 60}
// is written as [60,600]. The reminder scans rely on this when they test reminders IS NOT NULL.
std::optional<std::string> reminders_json(std::optional<std::vector<std::int64_t>> reminders) {
  auto list = normalize_reminders(std::move(reminders));
  if (!list) return std::nullopt;
  return codec::write_compact(*list);
}

// The skipped keys with `key` added, sorted, as stored.
std::string exdates_with(const CalendarEvent& e, std::int64_t key) {
  std::vector<std::int64_t> list = e.recurrence_exdates.value_or(std::vector<std::int64_t>{});
  // A key already in the list is not added again, so repeating a move of the same occurrence does
  // not make the list grow.
  if (std::find(list.begin(), list.end(), key) == list.end()) {
    list.push_back(key);
    std::sort(list.begin(), list.end());
  }
  return codec::write_compact(list);
}

// An event without overrides starts from an empty object. A payload of another shape is an error,
// so the caller stops before writing over it.
Result<codec::Value> overrides_object(const CalendarEvent& e) {
  if (!e.recurrence_overrides) return codec::Value::object();
  if (!e.recurrence_overrides->is_object()) return fail(fmt::format("event {} carries a corrupt overrides payload", e.id));
  return *e.recurrence_overrides;
}

// The calendar's years, 0001 to 9999: a time outside them is no date anybody keeps, and a series
// started far outside them would make every expansion count its way across the gap.
constexpr std::int64_t kEarliestTime = -62135596800;  // 0001-01-01T00:00:00Z
// Both bounds are themselves accepted by the check below.
constexpr std::int64_t kLatestTime = 253402300799;    // 9999-12-31T23:59:59Z

Status check_event_time(std::string_view field, std::int64_t value) {
  if (value >= kEarliestTime && value <= kLatestTime) return {};
  return fail(fmt::format("event {} {} is outside the calendar's years 0001 to 9999 (unix seconds {} to {})", field,
                          value, kEarliestTime, kLatestTime));
}

// Tests only the times that are given, so a patch can pass just the ones it changes. The start
// goes first, and its error is the one reported when both are out of range.
Status check_event_times(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (start) {
    if (auto st = check_event_time("start_at", *start); !st) return st;
  }
  if (end) return check_event_time("end_at", *end);
  return {};
}

}  // namespace

// The request is checked in full before the INSERT, so a refused one leaves no row. The answer is
// read back from the table, which gives the caller the event as later reads will show it, with the
// title trimmed and the reminders normalized.
Result<CalendarEvent> TaskManagerStore::create_event(const NewEvent& r) {
  const std::string title(utils::trim_whitespace(r.title));
  if (title.empty()) return fail("event title must not be empty");
  if (auto st = check_event_times(r.start_at, r.end_at); !st) return fail(st.error());
  // Equal times pass, so an event may have no length.
  if (r.end_at < r.start_at) return fail("event end_at must not be before start_at");
  if (auto st = validate_workspace_id(r.workspace_id); !st) return fail(st.error());
  if (r.recurrence_rule) {
    if (auto st = validate_recurrence_rule(*r.recurrence_rule); !st) return fail(st.error());
  }
  const std::string id = new_id("event");
  const std::int64_t now = now_unix();
  const std::string created_by = r.created_by.value_or("user");
  const auto place = trimmed_place(r.place);
  // Coordinates are kept only along with a place: a blank place sent with a latitude and a
  // longitude stores NULL in all three columns.
  const auto lat = place ? r.place_lat : std::nullopt;
  const auto lon = place ? r.place_lon : std::nullopt;
  const auto reminders = reminders_json(r.reminders);
  auto sound = validate_sound_policy(r.sound_policy);
  if (!sound) return fail(sound.error());
  // ?9 and ?10 each stand twice, because the creator is also the first updater and both stamps
  // start equal. That way 15 bound values and two NULLs fill the 19 columns; a new series has no
  // skipped or changed occurrences yet.
  auto ran = conn_.execute(
      "INSERT INTO calendar_events (id, title, description, start_at, end_at, all_day, workspace_id, recurrence_rule, "
      "recurrence_exdates, recurrence_overrides, created_by, updated_by, created_at, updated_at, place, place_lat, "
      "place_lon, reminders, sound_policy) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, NULL, ?9, ?9, ?10, ?10, "
      "?11, ?12, ?13, ?14, ?15)",
      id, title, r.description, r.start_at, r.end_at, std::int64_t{r.all_day ? 1 : 0}, r.workspace_id,
      r.recurrence_rule, created_by, now, place, lat, lon, reminders, *sound);
  if (!ran) return fail(fmt::format("Failed to insert event: {}", ran.error()));
  auto back = get_event(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("inserted event not found");
  return std::move(**back);
}

// An unknown id is a success with an empty optional; an error means that the read itself failed.
// Callers test the two separately.
Result<std::optional<CalendarEvent>> TaskManagerStore::get_event(std::string_view id) {
  SqlValues values;
  values.add(std::string(id));
  const std::string text = fmt::format("Failed to read event {}", id);
  auto rows = query_events(conn_, "WHERE id = ?1", values, text, text, text);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<CalendarEvent>{};
  return std::optional<CalendarEvent>{std::move(rows->front())};
}

// Reads the stored event, checks the patch against it, writes only the columns the patch gives and
// reads the row back. For a column that may be NULL, a field left out keeps the stored value,
// while a field given without a value clears it.
Result<CalendarEvent> TaskManagerStore::patch_event(std::string_view id, const EventPatch& p, std::string_view actor) {
  auto current = get_event(id);
  if (!current) return fail(current.error());
  if (!*current) return fail(fmt::format("event {} not found", id));
  const CalendarEvent& stored = **current;
  if (p.workspace_id) {
    if (auto st = validate_workspace_id(p.workspace_id.value); !st) return fail(st.error());
  }
  // A rule given without a value skips the check, as it is there to clear the column.
  if (p.recurrence_rule && p.recurrence_rule.value) {
    if (auto st = validate_recurrence_rule(*p.recurrence_rule.value); !st) return fail(st.error());
  }
  if (auto st = check_event_times(p.start_at ? std::optional(p.start_at.value) : std::nullopt,
                                  p.end_at ? std::optional(p.end_at.value) : std::nullopt);
      !st)
    return fail(st.error());
  // The order check needs both ends, so a missing one comes from the stored event: a patch that
  // only moves start_at to 5000 is refused when the stored end_at is 4000.
  const std::int64_t start = p.start_at ? p.start_at.value : stored.start_at;
  const std::int64_t end = p.end_at ? p.end_at.value : stored.end_at;
  if (end < start) return fail("event end_at must not be before start_at");
  const std::int64_t now = now_unix();
  // The clauses are only collected here and nothing is written until run_update, so the early
  // returns for a blank title or a bad sound policy leave the row as it was.
  SetClauses patch;
  if (p.title) {
    std::string title(utils::trim_whitespace(p.title.value));
    if (title.empty()) return fail("event title must not be empty");
    patch.set("title", std::move(title));
  }
  if (p.description) patch.set("description", p.description.value);
  if (p.start_at) patch.set("start_at", p.start_at.value);
  if (p.end_at) patch.set("end_at", p.end_at.value);
  if (p.all_day) patch.set("all_day", std::int64_t{p.all_day.value ? 1 : 0});
  if (p.workspace_id) patch.set_optional("workspace_id", p.workspace_id.value);
  if (p.recurrence_rule) patch.set_optional("recurrence_rule", p.recurrence_rule.value);
  if (p.place) patch.set_optional("place", trimmed_place(p.place.value));
  if (p.place_lat) patch.set_optional("place_lat", p.place_lat.value);
  if (p.place_lon) patch.set_optional("place_lon", p.place_lon.value);
  if (p.reminders) patch.set_optional("reminders", reminders_json(p.reminders.value));
  if (p.sound_policy) {
    auto sound = validate_sound_policy(p.sound_policy.value);
    if (!sound) return fail(sound.error());
    patch.set_optional("sound_policy", *sound);
  }
  // Set even when the patch gives no field, so the list of clauses is not empty, and an empty
  // patch still records who touched the event and when.
  patch.set("updated_at", now);
  patch.set("updated_by", std::string(actor));
  Status done = run_update(conn_, "calendar_events", patch, id);
  if (!done) return fail(fmt::format("Failed to patch event {}: {}", id, done.error()));
  auto back = get_event(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("event vanished after patch");
  return std::move(**back);
}

// The rule, the skipped keys and the overrides live in the event's own row, so a whole series goes
// with it. A DELETE that matches no row is no error, so a second call for the same id succeeds
// too.
Status TaskManagerStore::delete_event(std::string_view id) {
  if (auto ran = conn_.execute("DELETE FROM calendar_events WHERE id = ?1", id); !ran) {
    return fail(fmt::format("Failed to delete event {}: {}", id, ran.error()));
  }
  return {};
}

// Adds the key to the skipped ones and stores the new times under that same key in the overrides.
// The rule and the series' own start and end stay as they are, so the other occurrences are not
// shifted.
Result<CalendarEvent> TaskManagerStore::move_occurrence(std::string_view id, std::int64_t key, std::int64_t start,
                                                        std::int64_t end, std::string_view actor) {
  auto current = get_event(id);
  if (!current) return fail(current.error());
  if (!*current) return fail(fmt::format("event {} not found", id));
  const CalendarEvent& e = **current;
  if (!e.recurrence_rule) {
    return fail(fmt::format("event {} is not recurring — patch it directly instead of moving an occurrence", id));
  }
  if (auto st = check_event_times(start, end); !st) return fail(st.error());
  if (end < start) return fail("event end_at must not be before start_at");
  std::string step_error;
  // Both columns are written by one UPDATE, so the skipped key and its new times cannot be stored
  // one without the other. A failure inside the work comes back through moved.
  Status moved = conn_.transaction([&](database::Connection& c) -> Status {
    const std::string exdates = exdates_with(e, key);
    auto overrides = overrides_object(e);
    if (!overrides) return fail(overrides.error());
    codec::Value moved_to = codec::Value::object();
    moved_to.set("end_at", end);
    moved_to.set("start_at", start);
    // Names in a JSON object are strings, so the key is written as decimal text: 1700000000
    // becomes "1700000000".
    overrides->set(std::to_string(key), std::move(moved_to));
    auto ran = c.execute(
        "UPDATE calendar_events SET recurrence_exdates = ?1, recurrence_overrides = ?2, updated_at = ?3, "
        "updated_by = ?4 WHERE id = ?5",
        exdates, codec::write_compact(*overrides), now_unix(), actor, id);
    if (!ran) return fail(fmt::format("Failed to move the occurrence: {}", ran.error()));
    return {};
  });
  if (!moved) return fail(moved.error());
  auto back = get_event(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("event vanished after occurrence move");
  return std::move(**back);
}

// Writes the changed fields of one occurrence into the overrides; unlike a move, it leaves the
// skipped keys alone.
Result<CalendarEvent> TaskManagerStore::patch_occurrence(std::string_view id, std::int64_t key,
                                                         const OccurrencePatch& patch, std::string_view actor) {
  auto current = get_event(id);
  if (!current) return fail(current.error());
  if (!*current) return fail(fmt::format("event {} not found", id));
  const CalendarEvent& e = **current;
  if (!e.recurrence_rule) {
    return fail(fmt::format("event {} is not recurring — patch it directly instead of overriding an occurrence", id));
  }
  if (patch.title && utils::trim_whitespace(*patch.title).empty()) return fail("event title must not be empty");
  if (auto st = check_event_times(patch.start_at, patch.end_at); !st) return fail(st.error());
  // The stored start and end belong to the series and not to this occurrence, so the order is
  // compared only when the patch gives both times.
  if (patch.start_at && patch.end_at && *patch.end_at < *patch.start_at) {
    return fail("event end_at must not be before start_at");
  }
  // The UPDATE replaces the whole column, so it has to start from the stored object, or the
  // overrides of the other occurrences would be lost.
  auto overrides = overrides_object(e);
  if (!overrides) return fail(overrides.error());
  overrides->set(std::to_string(key), occurrence_patch_value(patch));
  auto ran = conn_.execute("UPDATE calendar_events SET recurrence_overrides = ?1, updated_at = ?2, updated_by = ?3 WHERE id = ?4",
                           codec::write_compact(*overrides), now_unix(), actor, id);
  if (!ran) return fail(fmt::format("Failed to write overrides for {}: {}", id, ran.error()));
  auto back = get_event(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("event vanished after occurrence patch");
  return std::move(**back);
}

// Skips one occurrence by adding its key to the series' list; no row is deleted.
Result<CalendarEvent> TaskManagerStore::delete_occurrence(std::string_view id, std::int64_t key, std::string_view actor) {
  auto current = get_event(id);
  if (!current) return fail(current.error());
  if (!*current) return fail(fmt::format("event {} not found", id));
  const CalendarEvent& e = **current;
  if (!e.recurrence_rule) {
    return fail(fmt::format("event {} is not recurring — delete it directly instead of skipping an occurrence", id));
  }
  const auto& skipped = e.recurrence_exdates;
  // A key already skipped writes nothing, so updated_at and updated_by keep their values, and the
  // call still succeeds with the current event.
  if (!skipped || std::find(skipped->begin(), skipped->end(), key) == skipped->end()) {
    auto ran = conn_.execute("UPDATE calendar_events SET recurrence_exdates = ?1, updated_at = ?2, updated_by = ?3 WHERE id = ?4",
                             exdates_with(e, key), now_unix(), actor, id);
    if (!ran) return fail(fmt::format("Failed to write exdates for {}: {}", id, ran.error()));
  }
  auto back = get_event(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("event vanished after occurrence delete");
  return std::move(**back);
}

Result<std::vector<CalendarEvent>> TaskManagerStore::list_events_in_range(std::int64_t from, std::int64_t to,
                                                                          const std::optional<std::string>& workspace_id) {
  SqlValues values;
  // The upper bound is bound first, so ?1 is to and ?2 is from, the reverse of the two reminder
  // queries below.
  values.add(to);
  values.add(from);
  // Tests for overlap: an event from 100 to 200 is found for the range 150 to 300, since 100 <=
  // 300 and 200 >= 150. A series needs only to have started by the end of the range, because its
  // occurrences can lie long after its stored end_at; so a series without an occurrence in the
  // range can be listed as well.
  std::string tail = "WHERE start_at <= ?1 AND (end_at >= ?2 OR recurrence_rule IS NOT NULL)";
  // add gives the number of the placeholder for the value it took, which keeps the clause in step
  // with the values bound before it.
  if (workspace_id) tail += fmt::format(" AND workspace_id = ?{}", values.add(*workspace_id));
  tail += " ORDER BY start_at ASC";
  return query_events(conn_, tail, values, "Failed to prepare list_events_in_range", "Failed to list events in range",
                      "Failed to read event row");
}

// The window, both ends included, is one of event starts and not of the moments at which reminders
// fall due; a caller has to allow for the offsets. A series counts here only when its own first
// start lies in the window.
Result<std::vector<CalendarEvent>> TaskManagerStore::events_with_reminders_in_window(std::int64_t from, std::int64_t to) {
  SqlValues values;
  values.add(from);
  values.add(to);
  return query_events(conn_, "WHERE reminders IS NOT NULL AND start_at >= ?1 AND start_at <= ?2 ORDER BY start_at ASC",
                      values, "Failed to prepare the reminders scan", "Failed to scan the reminders",
                      "Failed to read a reminders row");
}

// Also takes in series that started before the window: for 1000 to 2000, a single event at 900 is
// left out, while a series that began at 900 is kept, since a later occurrence may fall inside.
// The caller has to expand it to find out.
Result<std::vector<CalendarEvent>> TaskManagerStore::reminder_candidates(std::int64_t from, std::int64_t to) {
  SqlValues values;
  values.add(from);
  values.add(to);
  return query_events(conn_,
                      "WHERE reminders IS NOT NULL AND start_at <= ?2 AND (start_at >= ?1 OR recurrence_rule IS NOT NULL) "
                      "ORDER BY start_at ASC",
                      values, "Failed to prepare the series reminders scan", "Failed to scan the series reminders",
                      "Failed to read a series reminders row");
}

}  // namespace quillmere::task_manager
