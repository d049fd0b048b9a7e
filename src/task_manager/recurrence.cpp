/*
 * Expands calendar events into the occurrences that touch a window of time, all in seconds since
 * 1970 UTC. expand_event parses the rule text, asks occurrence_keys for the instants the rule
 * produces, then applies the event's skipped dates and overrides and sorts the result.
 * occurrence_keys works on local calendar days counted from 1970-01-01 and turns a day into an
 * instant only at the end, so an event keeps its wall-clock time when the clocks change. LocalZone
 * supplies the offsets in both directions through ICU.
 */
#include "task_manager/recurrence.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "utils/text.h"

namespace quillmere::task_manager {

// --- the zone ---

struct LocalZone::Impl {
  std::unique_ptr<icu::TimeZone> zone;
  // Borrowed view of zone, null when the zone is not a BasicTimeZone. Moving a LocalZone moves
  // only the pointer to Impl, so this stays valid.
  const icu::BasicTimeZone* basic = nullptr;
};

// The zone has to be set before this runs, because basic is derived from it once and not
// refreshed.
LocalZone::LocalZone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->basic = dynamic_cast<const icu::BasicTimeZone*>(impl_->zone.get());
}
// The moves and the destructor are defined here because deleting an Impl through unique_ptr needs
// its full definition.
LocalZone::LocalZone(LocalZone&&) noexcept = default;
LocalZone& LocalZone::operator=(LocalZone&&) noexcept = default;
LocalZone::~LocalZone() = default;

Result<LocalZone> LocalZone::named(std::string_view id) {
  auto impl = std::make_unique<Impl>();
  impl->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), id.size()))));
  // ICU answers an unrecognised id with its "unknown" zone instead of null, so without the
  // comparison a misspelt name would silently behave like GMT.
  if (!impl->zone || *impl->zone == icu::TimeZone::getUnknown()) {
    return fail(fmt::format("unknown time zone '{}'", id));
  }
  return LocalZone(std::move(impl));
}

LocalZone LocalZone::user() {
  auto impl = std::make_unique<Impl>();
  impl->zone.reset(icu::TimeZone::detectHostTimeZone());
  if (!impl->zone) impl->zone.reset(icu::TimeZone::createTimeZone("UTC"));
  return LocalZone(std::move(impl));
}

// ICU takes and returns milliseconds, hence the factors of 1000. The result is what to add to UTC
// to get local time; an ICU failure gives 0, which treats the time as UTC.
std::int64_t LocalZone::offset_at(std::int64_t utc) const {
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  impl_->zone->getOffset(static_cast<UDate>(utc) * 1000.0, false, raw, dst, status);
  return U_FAILURE(status) ? 0 : (raw + dst) / 1000;
}

// The result is what to subtract from a local time to get UTC. FORMER picks the offset in force
// before a clock change, both for a time that is skipped and for one that occurs twice. In New
// York a skipped 02:30 uses -5 h, giving 07:30 UTC, which the clock shows as 03:30; a doubled
// 01:30 uses -4 h, its first pass.
std::int64_t LocalZone::offset_of_local(std::int64_t local) const {
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  if (impl_->basic) {
    impl_->basic->getOffsetFromLocal(static_cast<UDate>(local) * 1000.0, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER,
                                     raw, dst, status);
  } else {
    impl_->zone->getOffset(static_cast<UDate>(local) * 1000.0, true, raw, dst, status);
  }
  return U_FAILURE(status) ? 0 : (raw + dst) / 1000;
}

// --- civil dates (days since 1970-01-01, proleptic Gregorian) ---

namespace {

// Years are counted from March, which puts the leap day last, and grouped in eras of 400 years or
// 146097 days. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306 and
// day of era 135080; 4 * 146097 + 135080 - 719468 = 0. A day past the month's end runs on into the
// next month.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// Inverse of days_from_civil. Subtracting 146096 before dividing a negative value rounds the era
// down, so dates before the first era keep a day of era between 0 and 146096. January and February
// belong to the previous March-based year, so the year is raised by one for them.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// 0 = Monday ... 6 = Sunday.
unsigned weekday(std::int64_t days) { return static_cast<unsigned>(((days % 7) + 7 + 3) % 7); }

// The month must be 1 to 12, as it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity where plain division rounds toward zero: -1 second over 86400
// gives day -1, the last day of 1969, and not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Changes ASCII letters only, so the locale has no influence on how keys are matched.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

std::int64_t read_count(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  return std::stoll(std::string(v));
}

}  // namespace

// Validation comes first because the conversions below do no checks of their own: std::stoi,
// std::stoll and substr throw on text that does not fit. Empty parts, such as the one after a
// trailing semicolon, are passed over, and a key given twice takes its last value.
Result<RecurrenceRule> parse_recurrence_rule(std::string_view text) {
  if (auto st = validate_recurrence_rule(text); !st) return fail(st.error());
  std::string_view body = utils::trim_whitespace(text);
  if (body.starts_with("RRULE:") || body.starts_with("rrule:")) body.remove_prefix(6);
  RecurrenceRule rule;
  std::size_t start = 0;
  for (;;) {
    const auto semi = body.find(';', start);
    // With no further semicolon, semi is npos and the length becomes huge; substr cuts it to what
    // is left.
    const std::string_view part = utils::trim_whitespace(body.substr(start, semi - start));
    if (!part.empty()) {
      const auto eq = part.find('=');
      const std::string key = upper(part.substr(0, eq));
      const std::string_view value = part.substr(eq + 1);
      if (key == "FREQ") {
        const std::string f = upper(value);
        rule.freq = f == "DAILY"    ? RecurrenceRule::Freq::kDaily
                    : f == "WEEKLY" ? RecurrenceRule::Freq::kWeekly
                    : f == "MONTHLY" ? RecurrenceRule::Freq::kMonthly
                                     : RecurrenceRule::Freq::kYearly;
      } else if (key == "INTERVAL") {
        rule.interval = read_count(value);
      } else if (key == "COUNT") {
        rule.count = read_count(value);
      } else if (key == "UNTIL") {
        // Dashes are dropped so that 2025-03-01 and 20250301 read the same, with year, month and
        // day at fixed positions 0, 4 and 6.
        std::string digits;
        for (char c : value)
          if (c != '-') digits.push_back(c);
        RecurrenceRule::Until u;
        u.year = std::stoi(digits.substr(0, 4));
        u.month = std::stoi(digits.substr(4, 2));
        u.day = std::stoi(digits.substr(6, 2));
        // "THHMMSS" after the date, with "Z" for a time in UTC; anything else is ignored.
        if (digits.size() >= 15 && (digits[8] == 'T' || digits[8] == 't') &&
            std::all_of(digits.begin() + 9, digits.begin() + 15, [](char c) { return c >= '0' && c <= '9'; })) {
          // For 20250301T093000Z this gives 9 * 3600 + 30 * 60 + 0 = 34200, and the Z at position
          // 15 sets utc.
          u.seconds_of_day = std::stoi(digits.substr(9, 2)) * 3600 + std::stoi(digits.substr(11, 2)) * 60 +
                             std::stoi(digits.substr(13, 2));
          u.utc = digits.size() >= 16 && (digits[15] == 'Z' || digits[15] == 'z');
        }
        rule.until = u;
      } else if (key == "BYDAY") {
        // The order matches weekday(), so bit 0 is Monday: "MO,WE" gives 1 | 4 = 5. A mask of 0
        // means no weekday filter to occurrence_keys.
        static constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
        rule.weekdays = 0;
        std::size_t s = 0;
        for (;;) {
          const auto comma = value.find(',', s);
          const std::string item = upper(utils::trim_whitespace(value.substr(s, comma - s)));
          for (unsigned i = 0; i < 7; ++i)
            if (item == kDays[i]) rule.weekdays |= 1u << i;
          if (comma == std::string_view::npos) break;
          s = comma + 1;
        }
      }
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return rule;
}

// Gives the instants of the series between from and to, both ends included. The start itself
// appears only if the rule's weekdays admit its day. Skipped dates are unknown here, so they still
// use up COUNT.
std::vector<std::int64_t> occurrence_keys(const RecurrenceRule& rule, std::int64_t series_start, std::int64_t from,
                                          std::int64_t to, const LocalZone& zone) {
  std::vector<std::int64_t> keys;
  // Far outside the clock's years (beyond 35 million years either way) no date is computed.
  constexpr std::int64_t kLimit = std::int64_t{1} << 50;
  // Clamping first keeps the later sums of seconds, days and offsets far from overflow, even for a
  // window open at both ends.
  from = std::max(from, -kLimit);
  to = std::min(to, kLimit);
  if (to < from || series_start < -kLimit || series_start > kLimit) return keys;
  // The start's local day and time of day anchor the series; later occurrences reuse that time of
  // day, whatever the offset is by then.
  const std::int64_t local_start = series_start + zone.offset_at(series_start);
  const std::int64_t start_day = floor_div(local_start, 86400);
  const std::int64_t time_of_day = local_start - start_day * 86400;
  const Civil sc = civil_from_days(start_day);
  // Periods beyond 2^32 days, months or years reach no date the clock will see after the first.
  const std::int64_t interval = std::clamp<std::int64_t>(rule.interval, 1, std::int64_t{1} << 32);

  std::optional<std::int64_t> until_utc;
  std::optional<std::int64_t> until_day;
  if (rule.until) {
    const auto& u = *rule.until;
    const std::int64_t day = days_from_civil(u.year, static_cast<unsigned>(std::clamp(u.month, 1, 12)),
                                             static_cast<unsigned>(std::clamp(u.day, 1, 31)));
    // A date without a time lasts through its final second, 23:59:59, so an occurrence on the end
    // date itself is kept.
    const std::int64_t local = day * 86400 + u.seconds_of_day.value_or(86399);
    until_utc = u.utc ? local : local - zone.offset_of_local(local);
    until_day = day;
  }
  // A day's instant: the series' wall-clock time on that local day. The start day's is the start
  // itself, which a wall-clock time the clocks pass twice could not tell from its other pass.
  auto instant = [&](std::int64_t day) {
    if (day == start_day) return series_start;
    const std::int64_t local = day * 86400 + time_of_day;
    return local - zone.offset_of_local(local);
  };
  // The last local day worth looking at: offsets stay within a day of UTC.
  const std::int64_t last_day = floor_div(to, 86400) + 2;
  // Two days of margin cover the gap between UTC days and local days. Candidates before this day
  // still count toward COUNT but need no instant.
  const std::int64_t first_day = floor_div(from, 86400) - 2;

  // A period's candidate days, in order (those before the series start included), and the day it
  // begins on.
  std::vector<std::int64_t> days;
  // Weeks begin on Monday, so a series starting on a Wednesday goes back two days and its first
  // week may contain candidates before the start.
  const std::int64_t week_start = start_day - weekday(start_day);
  // Each call overwrites the shared days list, so its contents hold only until the next call,
  // including one made through occurrences_in.
  auto period = [&](std::int64_t k) {
    days.clear();
    switch (rule.freq) {
      case RecurrenceRule::Freq::kDaily: {
        const std::int64_t day = start_day + k * interval;
        if (!rule.weekdays || (rule.weekdays >> weekday(day) & 1u)) days.push_back(day);
        return day;
      }
      case RecurrenceRule::Freq::kWeekly: {
        const std::int64_t monday = week_start + k * 7 * interval;
        // Without BYDAY a weekly rule repeats on the weekday of the start.
        const unsigned mask = rule.weekdays ? rule.weekdays : 1u << weekday(start_day);
        for (unsigned i = 0; i < 7; ++i)
          if (mask >> i & 1u) days.push_back(monday + i);
        return monday;
      }
      case RecurrenceRule::Freq::kMonthly: {
        // Months are counted from January of the start year. A November start with k = 3 and
        // interval 1 gives 10 + 3 = 13, which is February of the next year.
        const std::int64_t months = (sc.m - 1) + k * interval;
        const std::int64_t y = sc.y + floor_div(months, 12);
        const auto m = static_cast<unsigned>(months - floor_div(months, 12) * 12 + 1);
        const std::int64_t first = days_from_civil(y, m, 1);
        if (!rule.weekdays) {
          // A month too short for the start's day is left out, not moved to its last day: a series
          // from the 31st has nothing in April.
          if (sc.d <= days_in_month(y, m)) days.push_back(days_from_civil(y, m, sc.d));
        } else {
          // BYDAY in a monthly rule takes all matching weekdays of the month, so "MO" yields four
          // or five days.
          for (unsigned d = 1; d <= days_in_month(y, m); ++d) {
            const std::int64_t day = first + d - 1;
            if (rule.weekdays >> weekday(day) & 1u) days.push_back(day);
          }
        }
        return first;
      }
      case RecurrenceRule::Freq::kYearly: {
        const std::int64_t y = sc.y + k * interval;
        const std::int64_t first = days_from_civil(y, 1, 1);
        if (!rule.weekdays) {
          // A series starting on 29 February therefore has candidates in leap years only.
          if (sc.d <= days_in_month(y, sc.m)) days.push_back(days_from_civil(y, sc.m, sc.d));
        } else {
          const std::int64_t next = days_from_civil(y + 1, 1, 1);
          for (std::int64_t day = first; day < next; ++day)
            if (rule.weekdays >> weekday(day) & 1u) days.push_back(day);
        }
        return first;
      }
    }
    return start_day;
  };
  auto occurrences_in = [&](std::int64_t k) {
    period(k);
    return static_cast<std::int64_t>(std::count_if(days.begin(), days.end(), [&](std::int64_t d) { return d >= start_day; }));
  };

  // The periods before the window are skipped outright. With COUNT the occurrences they hold are
  // counted without visiting each: after the first period the number a period holds repeats
  // with a fixed cycle (a day's weekday every 7 periods, a month's length and weekdays every 400
  // years), so whole cycles are multiplied out and only one cycle and the rest are walked.
  std::int64_t k = 0;
  std::int64_t counted = 0;
  if (first_day > start_day) {
    switch (rule.freq) {
      case RecurrenceRule::Freq::kDaily: k = (first_day - start_day) / interval; break;
      case RecurrenceRule::Freq::kWeekly: k = (first_day - start_day) / (7 * interval); break;
      case RecurrenceRule::Freq::kMonthly: {
        const Civil fc = civil_from_days(first_day);
        k = ((fc.y - sc.y) * 12 + (static_cast<std::int64_t>(fc.m) - sc.m)) / interval;
        break;
      }
      case RecurrenceRule::Freq::kYearly: k = (civil_from_days(first_day).y - sc.y) / interval; break;
    }
    // Periods below k lie wholly before first_day; stepping back one more leaves a period of slack
    // for the walk.
    k = std::max<std::int64_t>(k - 1, 0);
    if (rule.count && k > 0) {
      std::int64_t cycle = 1;
      switch (rule.freq) {
        case RecurrenceRule::Freq::kDaily: cycle = rule.weekdays ? 7 : 1; break;
        case RecurrenceRule::Freq::kWeekly: cycle = 1; break;
        // 4800 months make 400 years. With interval 12 the same month and calendar return after
        // 4800 / 12 = 400 periods; with interval 7 it takes all 4800.
        case RecurrenceRule::Freq::kMonthly: cycle = 4800 / std::gcd<std::int64_t>(4800, interval); break;
        case RecurrenceRule::Freq::kYearly: cycle = 400 / std::gcd<std::int64_t>(400, interval); break;
      }
      // Period 0 is counted apart because days before the start may be missing from it. With k =
      // 20 and a cycle of 7, the 19 later periods make two whole cycles and 5 more, so the count
      // is period 0, plus twice per_cycle, plus the first 5 of the cycle.
      counted = occurrences_in(0);
      const std::int64_t later = k - 1;  // periods 1 .. k-1
      const std::int64_t whole = later / cycle;
      const std::int64_t rest = later % cycle;
      std::int64_t per_cycle = 0, in_rest = 0;
      for (std::int64_t j = 1; j <= cycle; ++j) {
        const std::int64_t n = occurrences_in(j);
        per_cycle += n;
        if (j <= rest) in_rest += n;
      }
      counted += whole * per_cycle + in_rest;
    }
  }
  // Every period holds at least one candidate day past the previous one, so the loop ends once
  // the periods pass the window, the count or the end date.
  for (;; ++k) {
    if (k > 0 && k > (std::int64_t{1} << 40) / interval) break;  // beyond any date the clock reaches
    const std::int64_t period_first = period(k);
    // The period's first day rises with k even when days is empty, so this test also ends rules
    // that yield nothing for a long stretch.
    if (period_first > last_day) break;
    bool past_end = false;
    for (std::int64_t day : days) {
      if (day < start_day) continue;  // the series starts within its first period
      // The end date gets a day of slack because its day may be a UTC one; the exact test on the
      // instant follows below. The count is compared before this day is added, so COUNT=3 lets
      // three days through and stops at the fourth.
      if (day > last_day || (until_day && day > *until_day + 1) || (rule.count && counted >= *rule.count)) {
        past_end = true;
        break;
      }
      // Counted ahead of the window test, since occurrences before the window use up COUNT too.
      ++counted;
      if (day < first_day) continue;
      const std::int64_t at = instant(day);
      if (until_utc && at > *until_utc) {
        past_end = true;
        break;
      }
      if (at >= from && at <= to) keys.push_back(at);
    }
    if (past_end) break;
  }
  return keys;
}

// An occurrence is kept when it overlaps the window, touching ends included. An event without a
// rule yields at most itself, and its skipped dates and overrides are not consulted.
Result<std::vector<Occurrence>> expand_event(const CalendarEvent& event, std::int64_t from, std::int64_t to,
                                             const LocalZone& zone) {
  std::vector<Occurrence> out;
  std::int64_t duration = 0;
  if (__builtin_sub_overflow(event.end_at, event.start_at, &duration)) duration = std::numeric_limits<std::int64_t>::max();
  if (!event.recurrence_rule) {
    if (event.start_at <= to && event.end_at >= from) out.push_back({event.start_at, event.start_at, event.end_at, event.title});
    return out;
  }
  auto rule = parse_recurrence_rule(*event.recurrence_rule);
  if (!rule) return fail(rule.error());

  std::vector<std::int64_t> skipped = event.recurrence_exdates.value_or(std::vector<std::int64_t>{});
  std::sort(skipped.begin(), skipped.end());
  auto is_skipped = [&](std::int64_t key) { return std::binary_search(skipped.begin(), skipped.end(), key); };
  struct Override {
    std::int64_t key;
    // Borrowed from the event, so it may only be used while the event is alive.
    const codec::Value* value;
  };
  std::vector<Override> overrides;
  if (event.recurrence_overrides && event.recurrence_overrides->is_object()) {
    for (const auto& [name, value] : event.recurrence_overrides->as_object()) {
      try {
        std::size_t used = 0;
        const std::int64_t key = std::stoll(name, &used);
        // std::stoll stops at the first character it cannot use; comparing the length rejects a
        // name like "12abc".
        if (used == name.size() && value.is_object()) overrides.push_back({key, &value});
      } catch (...) {
        // A member whose name is no key changes no occurrence.
      }
    }
    std::sort(overrides.begin(), overrides.end(), [](const Override& a, const Override& b) { return a.key < b.key; });
  }
  auto find_override = [&](std::int64_t key) -> const codec::Value* {
    auto it = std::lower_bound(overrides.begin(), overrides.end(), key,
                               [](const Override& o, std::int64_t k) { return o.key < k; });
    return it != overrides.end() && it->key == key ? it->value : nullptr;
  };

  // Adds with saturation, so an open-ended window or a huge duration stops at the limits of 64
  // bits instead of wrapping.
  auto plus = [](std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
  };
  // The search begins one duration early to catch occurrences already running at from. With a
  // two-hour event and a window from 10:00, keys from 08:00 on are considered.
  const std::int64_t window_from = plus(from, -std::max<std::int64_t>(duration, 0));
  for (std::int64_t key : occurrence_keys(*rule, event.start_at, window_from, to, zone)) {
    // An overridden key is left to the loop below, which would otherwise produce it a second time.
    if (find_override(key) || is_skipped(key)) continue;
    if (plus(key, duration) >= from) out.push_back({key, key, plus(key, duration), event.title});
  }
  // Goes through all overrides, not just those with a key in the window, because one may move an
  // occurrence from March into a window in May.
  for (const Override& o : overrides) {
    const codec::Value* start = o.value->find("start_at");
    // A skipped date stays away unless its override gives an integer start_at, which brings it
    // back at that time.
    if (is_skipped(o.key) && !(start && start->is_integer())) continue;
    // A value that is absent, not an integer or too large for a signed 64-bit number gives the
    // fallback.
    auto integer = [](const codec::Value* v, std::int64_t fallback) {
      if (!v) return fallback;
      if (v->type() == codec::Value::Type::kInt) return v->as_int();
      if (v->type() == codec::Value::Type::kUint && v->as_uint() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v->as_uint());
      }
      return fallback;
    };
    Occurrence occ;
    occ.key = o.key;
    occ.start = integer(start, o.key);
    // Without its own end, a moved occurrence keeps the event's length: 09:00 to 10:00 moved to
    // 14:00 ends at 15:00.
    occ.end = integer(o.value->find("end_at"), plus(occ.start, duration));
    const codec::Value* title = o.value->find("title");
    occ.title = title && title->is_string() ? title->as_string() : event.title;
    if (occ.start <= to && occ.end >= from) out.push_back(std::move(occ));
  }
  // Overrides were appended after the regular occurrences, so the list needs sorting; the key
  // settles equal starts.
  std::sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) {
    return a.start != b.start ? a.start < b.start : a.key < b.key;
  });
  return out;
}

}  // namespace quillmere::task_manager
