// The calendar's records: a stored event (a one-shot event, or a whole series when it has a
// recurrence rule), the requests that create and change one, and the change of one occurrence;
// with the checks that guard what the event store writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "task_manager/requests.h"

namespace quillmere::task_manager {

struct CalendarEvent {
  std::string id;
  std::string title;
  std::string description;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  bool all_day = false;
  std::optional<std::string> workspace_id;
  std::optional<std::string> recurrence_rule;
  std::optional<std::vector<std::int64_t>> recurrence_exdates;  // occurrence keys skipped
  std::optional<codec::Value> recurrence_overrides;             // occurrence key -> changed fields
  std::string created_by;
  std::string updated_by;
  std::optional<std::string> place;
  std::optional<double> place_lat;
  std::optional<double> place_lon;
  std::optional<std::vector<std::int64_t>> reminders;  // offsets in seconds before the start
  std::optional<std::string> sound_policy;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct NewEvent {
  std::string title;
  std::string description;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  bool all_day = false;
  std::optional<std::string> workspace_id;
  std::optional<std::string> recurrence_rule;
  std::optional<std::string> created_by;
  std::optional<std::string> place;
  std::optional<double> place_lat;
  std::optional<double> place_lon;
  std::optional<std::vector<std::int64_t>> reminders;
  std::optional<std::string> sound_policy;
};

struct EventPatch {
  Given<std::string> title;
  Given<std::string> description;
  Given<std::int64_t> start_at;
  Given<std::int64_t> end_at;
  Given<bool> all_day;
  Given<std::optional<std::string>> workspace_id;
  Given<std::optional<std::string>> recurrence_rule;
  Given<std::optional<std::string>> place;
  Given<std::optional<double>> place_lat;
  Given<std::optional<double>> place_lon;
  Given<std::optional<std::vector<std::int64_t>>> reminders;
  Given<std::optional<std::string>> sound_policy;
};

struct OccurrencePatch {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::int64_t> start_at;
  std::optional<std::int64_t> end_at;
  std::optional<bool> all_day;
};

// A rule of ";"-separated KEY=VALUE parts (FREQ, INTERVAL, UNTIL, COUNT, BYDAY), with an
// optional "RRULE:" or "rrule:" prefix. It only checks; the rule is stored as given.
Status validate_recurrence_rule(std::string_view rule);
// None passes; a text must be a sound policy name. Gives what to store.
Result<std::optional<std::string>> validate_sound_policy(const std::optional<std::string>& policy);
// Negative offsets dropped, sorted, duplicates removed, at most the 8 smallest; none when empty.
std::optional<std::vector<std::int64_t>> normalize_reminders(std::optional<std::vector<std::int64_t>> reminders);
// The occurrence patch as stored: only the fields it gives, keys sorted.
codec::Value occurrence_patch_value(const OccurrencePatch& patch);

}  // namespace quillmere::task_manager

namespace quillmere::codec {

template <>
struct RecordTraits<task_manager::CalendarEvent> {
  using T = task_manager::CalendarEvent;
  static constexpr std::string_view name = "CalendarEvent";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("title", &T::title),
      field("description", &T::description),
      field("start_at", &T::start_at),
      field("end_at", &T::end_at),
      field("all_day", &T::all_day),
      field("workspace_id", &T::workspace_id),
      field("recurrence_rule", &T::recurrence_rule),
      field("recurrence_exdates", &T::recurrence_exdates),
      field("recurrence_overrides", &T::recurrence_overrides),
      field("created_by", &T::created_by),
      field("updated_by", &T::updated_by),
      field("place", &T::place),
      field("place_lat", &T::place_lat),
      field("place_lon", &T::place_lon),
      field("reminders", &T::reminders),
      field("sound_policy", &T::sound_policy),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at),
  };
};

template <>
struct RecordTraits<task_manager::NewEvent> {
  using T = task_manager::NewEvent;
  static constexpr std::string_view name = "NewEvent";
  static constexpr auto fields = std::tuple{
      field("title", &T::title),
      field("description", &T::description).defaulted(),
      field("start_at", &T::start_at),
      field("end_at", &T::end_at),
      field("all_day", &T::all_day).defaulted(),
      field("workspace_id", &T::workspace_id).optional(),
      field("recurrence_rule", &T::recurrence_rule).optional(),
      field("created_by", &T::created_by).optional(),
      field("place", &T::place).optional(),
      field("place_lat", &T::place_lat).optional(),
      field("place_lon", &T::place_lon).optional(),
      field("reminders", &T::reminders).optional(),
      field("sound_policy", &T::sound_policy).optional(),
  };
};

template <>
struct RecordTraits<task_manager::EventPatch> {
  using T = task_manager::EventPatch;
  static constexpr std::string_view name = "EventPatch";
  static constexpr auto fields = std::tuple{
      field("title", &T::title).defaulted(),
      field("description", &T::description).defaulted(),
      field("start_at", &T::start_at).defaulted(),
      field("end_at", &T::end_at).defaulted(),
      field("all_day", &T::all_day).defaulted(),
      field("workspace_id", &T::workspace_id).defaulted(),
      field("recurrence_rule", &T::recurrence_rule).defaulted(),
      field("place", &T::place).defaulted(),
      field("place_lat", &T::place_lat).defaulted(),
      field("place_lon", &T::place_lon).defaulted(),
      field("reminders", &T::reminders).defaulted(),
      field("sound_policy", &T::sound_policy).defaulted(),
  };
};

template <>
struct RecordTraits<task_manager::OccurrencePatch> {
  using T = task_manager::OccurrencePatch;
  static constexpr std::string_view name = "OccurrencePatch";
  static constexpr auto fields = std::tuple{
      field("title", &T::title).optional(),
      field("description", &T::description).optional(),
      field("start_at", &T::start_at).optional(),
      field("end_at", &T::end_at).optional(),
      field("all_day", &T::all_day).optional(),
  };
};

}  // namespace quillmere::codec
