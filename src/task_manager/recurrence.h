// Expanding a recurring event into its occurrences, in the user's time zone: an occurrence keeps
// the wall-clock time of the series start across daylight-saving changes. The rule is the subset
// the calendar accepts (FREQ, INTERVAL, UNTIL, COUNT, BYDAY, see validate_recurrence_rule).
//
// An occurrence is named by its key: the start the rule gives it. The series' skipped keys hide
// an occurrence; an override changes it (a moved one holds its new "start_at" and "end_at"). A
// skipped key whose override gives a start is a moved occurrence and shows at its new time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "task_manager/event_records.h"

namespace quillmere::task_manager {

// A time zone by its identifier ("Europe/Berlin"); user() is the system's zone (TZ or
// /etc/localtime). An unknown identifier is refused in words.
class LocalZone {
 public:
  static Result<LocalZone> named(std::string_view id);
  static LocalZone user();
  LocalZone(LocalZone&&) noexcept;
  LocalZone& operator=(LocalZone&&) noexcept;
  ~LocalZone();

  // Offset from UTC, in seconds, at an instant, and of a wall-clock time (seconds since the epoch
  // read as local time; a time skipped by a change reads with the offset before it).
  std::int64_t offset_at(std::int64_t utc) const;
  std::int64_t offset_of_local(std::int64_t local) const;

 private:
  struct Impl;
  explicit LocalZone(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct RecurrenceRule {
  enum class Freq { kDaily, kWeekly, kMonthly, kYearly };
  Freq freq = Freq::kDaily;
  std::int64_t interval = 1;
  std::optional<std::int64_t> count;
  // The last allowed start: a date alone is the end of that local day.
  struct Until {
    int year = 0, month = 0, day = 0;
    std::optional<std::int64_t> seconds_of_day;  // a time after the date
    bool utc = false;                            // the time ends in "Z"
  };
  std::optional<Until> until;
  unsigned weekdays = 0;  // bit 0 = Monday ... bit 6 = Sunday; 0: none listed
};

// Checks the rule (validate_recurrence_rule) and reads it; repeated keys keep the last value.
Result<RecurrenceRule> parse_recurrence_rule(std::string_view rule);

// The keys of the series' occurrences that start in [from, to], in order, before any exception.
std::vector<std::int64_t> occurrence_keys(const RecurrenceRule& rule, std::int64_t series_start, std::int64_t from,
                                          std::int64_t to, const LocalZone& zone);

struct Occurrence {
  std::int64_t key = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string title;
};

// The occurrences of an event that overlap [from, to], exceptions applied, ordered by start. A
// one-shot event is its own single occurrence. A rule that does not read is refused.
Result<std::vector<Occurrence>> expand_event(const CalendarEvent& event, std::int64_t from, std::int64_t to,
                                             const LocalZone& zone);

}  // namespace quillmere::task_manager
