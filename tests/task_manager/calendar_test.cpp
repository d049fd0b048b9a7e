// Calendar events: the rule check, the requests, the store's single-occurrence changes, and the
// expansion of a series in the user's time zone with its exceptions.
#include <functional>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "fixture.h"
#include "task_manager/recurrence.h"

namespace quillmere::task_manager {
namespace {

using testing::TaskStoreTest;

TEST(RecurrenceRuleTest, TheCheckAcceptsTheSubsetAndNamesWhatItRefuses) {
  struct Case {
    std::string_view rule;
    std::string_view error;  // empty: passes
  };
  // The accepted rows show what is tolerated: a prefix in all upper or all lower case, lower-case
  // keys and values, a space after a comma in BYDAY, a plus sign, a trailing semicolon and a
  // repeated key. UNTIL is checked for its shape, so 2025-02-31 passes while 2025/01/01 does not.
  // The largest number is that of a signed 64-bit integer: 9223372036854775807 passes and one more
  // is refused, whatever the leading zeros.
  const Case cases[] = {
      {"RRULE:FREQ=WEEKLY;BYDAY=mo, we", ""},
      {"rrule:freq=daily;count=+3;", ""},
      {"FREQ=DAILY;FREQ=WEEKLY;COUNT=2;UNTIL=2025-02-31", ""},
      {"FREQ=DAILY;UNTIL=20250101T120000Z", ""},
      // Leading zeros do not count against the range: the number is what is checked.
      {"FREQ=DAILY;INTERVAL=+0009223372036854775807;COUNT=0000000000000000000001", ""},
      {"FREQ=DAILY;COUNT=0009223372036854775808", "invalid recurrence COUNT '0009223372036854775808' (a positive integer)"},
      {"Rrule:FREQ=DAILY", "unknown recurrence part 'RRULE:FREQ' (the supported grammar: FREQ, INTERVAL, UNTIL, COUNT, BYDAY)"},
      {"RRULE:", "an empty recurrence rule is not a rule"},
      {"   ", "an empty recurrence rule is not a rule"},
      {";;", "a recurrence rule requires FREQ (DAILY, WEEKLY, MONTHLY or YEARLY)"},
      {"FREQ =DAILY", "unknown recurrence part 'FREQ ' (the supported grammar: FREQ, INTERVAL, UNTIL, COUNT, BYDAY)"},
      {"FREQ=DAILY;INTERVAL= 2", "invalid recurrence INTERVAL ' 2' (a positive integer)"},
      {"FREQ=HOURLY", "invalid recurrence FREQ 'HOURLY' (DAILY, WEEKLY, MONTHLY or YEARLY)"},
      {"INTERVAL=0;FREQ=DAILY", "invalid recurrence INTERVAL '0' (a positive integer)"},
      {"FREQ=DAILY;COUNT=-1", "invalid recurrence COUNT '-1' (a positive integer)"},
      {"FREQ=DAILY;UNTIL=2025/01/01", "invalid recurrence UNTIL '2025/01/01' (a YYYYMMDD or YYYY-MM-DD date)"},
      {"FREQ=WEEKLY;BYDAY=MO,,TU", "invalid recurrence BYDAY 'MO,,TU' (a comma list of MO, TU, WE, TH, FR, SA, SU)"},
      {"FREQ=WEEKLY;BYDAY=1MO", "invalid recurrence BYDAY '1MO' (a comma list of MO, TU, WE, TH, FR, SA, SU)"},
      {"FREQ=MONTHLY;BYMONTHDAY=1", "unknown recurrence part 'BYMONTHDAY' (the supported grammar: FREQ, INTERVAL, UNTIL, COUNT, BYDAY)"},
      {"FREQ", "invalid recurrence part 'FREQ' (expected KEY=VALUE)"},
  };
  for (const Case& c : cases) {
    auto st = validate_recurrence_rule(c.rule);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a status that passed.
      EXPECT_TRUE(st) << c.rule << ": " << st.error();
    } else {
      // ASSERT rather than EXPECT: the next line reads error(), which needs a failed status.
      ASSERT_FALSE(st) << c.rule;
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

TEST(CalendarRecordTest, RemindersAndRequestsReadAsTheCalendarExpects) {
  // Negative entries are dropped, duplicates collapse and the rest is sorted ascending: 600, -60,
  // 0, 600, 3600 becomes 0, 600, 3600.
  EXPECT_EQ(normalize_reminders(std::vector<std::int64_t>{600, -60, 0, 600, 3600}), (std::vector<std::int64_t>{0, 600, 3600}));
  // When nothing valid is left the result is no list at all, not an empty one.
  EXPECT_EQ(normalize_reminders(std::vector<std::int64_t>{-5}), std::nullopt);
  // Ten distinct valid values go in and eight come out, which pins the upper limit on reminders
  // per event.
  EXPECT_EQ(normalize_reminders(std::vector<std::int64_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0})->size(), 8u);
  EXPECT_EQ(codec::decode<NewEvent>(*codec::parse("{}")).error(), "missing field `title`");
  EXPECT_EQ(codec::decode<NewEvent>(*codec::parse(R"({"title":"t"})")).error(), "missing field `start_at`");
  // An array is accepted as a form of the struct and read by position, so an empty one is reported
  // by its length and not as a missing title.
  EXPECT_EQ(codec::decode<NewEvent>(*codec::parse("[]")).error(), "invalid length 0, expected struct NewEvent with 13 elements");
  // Leaving description out is allowed, as the events created below show, but an explicit null is
  // not.
  EXPECT_FALSE(codec::decode<NewEvent>(*codec::parse(R"({"title":"t","start_at":1,"end_at":2,"description":null})")));
  // A patch must tell a field set to null from a field that is absent: null here gives `given`
  // true with no value, which asks for the rule to be cleared. The created_by key does not make
  // the decoding fail.
  auto patch = codec::decode<EventPatch>(*codec::parse(R"({"recurrence_rule":null,"reminders":[],"created_by":"x"})"));
  ASSERT_TRUE(patch);
  EXPECT_TRUE(patch->recurrence_rule.given);
  EXPECT_FALSE(patch->recurrence_rule.value.has_value());
  EXPECT_TRUE(patch->reminders.value->empty());
  EXPECT_FALSE(codec::decode<EventPatch>(*codec::parse(R"({"title":null})")));
  OccurrencePatch op{.title = "x", .start_at = 5};
  // Only the fields that are set are written, with the keys in alphabetical order and not in the
  // order of the struct.
  EXPECT_EQ(codec::write_compact(occurrence_patch_value(op)), R"({"start_at":5,"title":"x"})");
  EXPECT_EQ(validate_sound_policy(std::string("ON")).error(), "invalid sound_policy 'ON' (NULL, inherit, on or off)");
}

class EventStoreTest : public TaskStoreTest {
 protected:
  // Decodes the request from JSON and stores it, so the tests go through the same decoding and
  // cleaning as a real request. The checks are EXPECT because gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  CalendarEvent create(std::string_view json) {
    auto request = codec::decode<NewEvent>(*codec::parse(json));
    EXPECT_TRUE(request) << request.error();
    auto e = with_store([&](TaskManagerStore& s) { return s.create_event(*request); });
    EXPECT_TRUE(e) << e.error();
    return *e;
  }
};

TEST_F(EventStoreTest, CreateAndPatchCheckAndStoreTheCleanedValues) {
  // Each field exercises one cleaning rule: the title is trimmed, the description is kept with its
  // spaces, and a blank place counts as absent and takes its latitude with it. Equal start and end
  // times are valid, so an event may have no length.
  const CalendarEvent e = create(R"({"title":" Standup ","description":" d ","start_at":100,"end_at":100,
                                     "place":"  ","place_lat":1.5,"reminders":[600,-1,0]})");
  EXPECT_EQ(e.title, "Standup");
  EXPECT_EQ(e.description, " d ");
  EXPECT_EQ(e.place, std::nullopt);
  EXPECT_EQ(e.place_lat, std::nullopt);
  EXPECT_EQ(e.created_by, "user");
  EXPECT_EQ(e.updated_by, "user");
  EXPECT_EQ(e.reminders, (std::vector<std::int64_t>{0, 600}));
  // Pins the number of keys in the encoded event; adding or removing a field has to change this
  // number too.
  EXPECT_EQ(codec::to_value(e).as_object().size(), 19u);

  auto bad = codec::decode<NewEvent>(*codec::parse(R"({"title":"t","start_at":10,"end_at":9})"));
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.create_event(*bad); }).error(),
            "event end_at must not be before start_at");
  // The patch carries only a start, so it is checked against the stored end: 101 is after 100 and
  // the change is refused.
  auto late_start = codec::decode<EventPatch>(*codec::parse(R"({"start_at":101})"));
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.patch_event(e.id, *late_start, "ivra"); }).error(),
            "event end_at must not be before start_at");
  // An empty reminders list in a patch removes the reminders, and the event then reads back with
  // none rather than with an empty list.
  auto rename = codec::decode<EventPatch>(*codec::parse(R"({"title":"Sync","reminders":[]})"));
  auto renamed = with_store([&](TaskManagerStore& s) { return s.patch_event(e.id, *rename, "ivra"); });
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->title, "Sync");
  EXPECT_EQ(renamed->updated_by, "ivra");
  EXPECT_EQ(renamed->reminders, std::nullopt);
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.move_occurrence(e.id, 100, 200, 300, "user"); }).error(),
            fmt::format("event {} is not recurring — patch it directly instead of moving an occurrence", e.id));
}

TEST_F(EventStoreTest, TimesOutsideTheCalendarsYearsAreRefusedWithTheFieldNamed) {
  const CalendarEvent series = create(R"({"title":"s","start_at":1000,"end_at":1060,"recurrence_rule":"FREQ=DAILY"})");
  const std::string range = "is outside the calendar's years 0001 to 9999 (unix seconds -62135596800 to 253402300799)";
  struct Case {
    std::string_view what;
    // Creating, patching and changing one occurrence take different arguments; wrapping each in a
    // callable of one type lets a single loop run them all.
    std::function<Status(TaskManagerStore&)> call;
    std::string error;  // empty: accepted
  };
  auto create_with = [](std::string json) {
    // The JSON is captured by value because the callable outlives this function's parameter.
    return [json](TaskManagerStore& s) -> Status {
      auto r = s.create_event(*codec::decode<NewEvent>(*codec::parse(json)));
      return r ? Status{} : fail(r.error());
    };
  };
  auto patch_with = [&](std::string json) {
    // The text and the id are copied for the same reason; `series` itself is only needed while the
    // table is built.
    return [json, id = series.id](TaskManagerStore& s) -> Status {
      auto r = s.patch_event(id, *codec::decode<EventPatch>(*codec::parse(json)), "user");
      return r ? Status{} : fail(r.error());
    };
  };
  // Both ends of the range are inclusive: -62135596800 and 253402300799 pass, while -62135596801
  // and 253402300800 are refused. The other rows take the same limits through patches and
  // occurrence changes, so that no way of setting a time goes round the check.
  const Case cases[] = {
      {"a series started 31 million years ago",
       create_with(R"({"title":"t","start_at":-1000000000000000,"end_at":0,"recurrence_rule":"FREQ=DAILY;COUNT=999999999999999","reminders":[60]})"),
       "event start_at -1000000000000000 " + range},
      {"the first second of year 1", create_with(R"({"title":"t","start_at":-62135596800,"end_at":-62135596800})"), ""},
      {"the last second of year 9999", create_with(R"({"title":"t","start_at":253402300799,"end_at":253402300799})"), ""},
      {"one second before year 1", create_with(R"({"title":"t","start_at":-62135596801,"end_at":0})"),
       "event start_at -62135596801 " + range},
      {"an end past year 9999", create_with(R"({"title":"t","start_at":0,"end_at":253402300800})"),
       "event end_at 253402300800 " + range},
      {"a patch moving the series far back", patch_with(R"({"start_at":-1000000000000000})"),
       "event start_at -1000000000000000 " + range},
      {"a patch of the end alone", patch_with(R"({"end_at":9000000000000})"), "event end_at 9000000000000 " + range},
      {"an occurrence moved far ahead",
       [&](TaskManagerStore& s) -> Status {
         // The key 1000 is the start of the series and so its first occurrence; the new times are
         // the only thing wrong with this call.
         auto r = s.move_occurrence(series.id, 1000, 4000000000000000, 4000000000000060, "user");
         return r ? Status{} : fail(r.error());
       },
       "event start_at 4000000000000000 " + range},
      {"an occurrence patched far back",
       [&](TaskManagerStore& s) -> Status {
         auto r = s.patch_occurrence(series.id, 1000, OccurrencePatch{.start_at = -99999999999999}, "user");
         return r ? Status{} : fail(r.error());
       },
       "event start_at -99999999999999 " + range},
  };
  for (const Case& c : cases) {
    Status st = with_store([&](TaskManagerStore& s) { return c.call(s); });
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.what << ": " << st.error();
    } else {
      ASSERT_FALSE(st) << c.what;
      EXPECT_EQ(st.error(), c.error) << c.what;
    }
  }
  // Refused changes must leave no trace: the series still has its first start, and neither
  // occurrence call stored an override.
  auto stored = with_store([&](TaskManagerStore& s) { return s.get_event(series.id); });
  EXPECT_EQ((*stored)->start_at, 1000);
  EXPECT_EQ((*stored)->recurrence_overrides, std::nullopt);
}

TEST_F(EventStoreTest, OccurrenceChangesGrowTheExceptionListsOnly) {
  const CalendarEvent e = create(R"({"title":"t","start_at":1000,"end_at":1060,"recurrence_rule":"FREQ=DAILY"})");
  // An occurrence is named by its original start in the series: 1000 + 86400 = 87400 is the second
  // day.
  auto moved = with_store([&](TaskManagerStore& s) { return s.move_occurrence(e.id, 87400, 90000, 90060, "user"); });
  // The same key is used again although the occurrence now shows at 90000. The second move
  // replaces the first override, and the key is not added to the exception dates twice.
  moved = with_store([&](TaskManagerStore& s) { return s.move_occurrence(e.id, 87400, 95000, 95060, "user"); });
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->recurrence_exdates, (std::vector<std::int64_t>{87400}));
  EXPECT_EQ(codec::write_compact(*moved->recurrence_overrides), R"({"87400":{"end_at":95060,"start_at":95000}})");
  // -5 is no occurrence of this series, yet it is accepted as an exception date. The list stays
  // sorted, so it goes in front of 87400.
  auto skipped = with_store([&](TaskManagerStore& s) { return s.delete_occurrence(e.id, -5, "user"); });
  EXPECT_EQ(skipped->recurrence_exdates, (std::vector<std::int64_t>{-5, 87400}));
  auto twice = with_store([&](TaskManagerStore& s) { return s.delete_occurrence(e.id, -5, "other"); });
  EXPECT_EQ(twice->updated_by, "user");  // nothing written the second time
  auto patched = with_store([&](TaskManagerStore& s) {
    // 173800 is 1000 + 2 * 86400, the third day. Only the title is stored under it, and the moved
    // day's entry stays as it was. The new key comes first in the output because keys are ordered
    // as text, where "1" precedes "8".
    return s.patch_occurrence(e.id, 173800, OccurrencePatch{.title = "Late one"}, "user");
  });
  EXPECT_EQ(codec::write_compact(*patched->recurrence_overrides),
            R"({"173800":{"title":"Late one"},"87400":{"end_at":95060,"start_at":95000}})");

  // Overrides stored as something other than an object cannot be changed, only skipped.
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) {
    return s.connection().execute("UPDATE calendar_events SET recurrence_overrides = '[1]' WHERE id = ?1", e.id);
  }));
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.move_occurrence(e.id, 1, 2, 3, "user"); }).error(),
            fmt::format("event {} carries a corrupt overrides payload", e.id));
  EXPECT_TRUE(with_store([&](TaskManagerStore& s) { return s.delete_occurrence(e.id, 1, "user"); }));
  // The skip went through without touching the overrides, which are still the array written above.
  EXPECT_TRUE(with_store([&](TaskManagerStore& s) { return s.get_event(e.id); })->value().recurrence_overrides->is_array());
}

TEST_F(EventStoreTest, RangesListOverlappingEventsAndEverySeriesThatHasBegun) {
  create(R"({"title":"before","start_at":0,"end_at":10})");
  create(R"({"title":"touching","start_at":0,"end_at":100})");
  create(R"({"title":"series","start_at":0,"end_at":10,"recurrence_rule":"FREQ=DAILY","workspace_id":"w"})");
  create(R"({"title":"after","start_at":201,"end_at":300})");
  // The range 100 to 200 takes in "touching", which ends exactly at 100, and leaves out "after",
  // which starts at 201. The series is listed although its own end is 10, because later
  // occurrences may fall in the range; it comes back as one event and is not expanded here.
  auto listed = with_store([](TaskManagerStore& s) { return s.list_events_in_range(100, 200, std::nullopt); });
  ASSERT_EQ(listed->size(), 2u);
  // With a workspace given, events that have none are left out, so "touching" disappears from the
  // result.
  auto in_w = with_store([](TaskManagerStore& s) { return s.list_events_in_range(100, 200, std::string("w")); });
  ASSERT_EQ(in_w->size(), 1u);
  EXPECT_EQ((*in_w)[0].title, "series");
}

// Seconds since the epoch of a UTC date and time.
std::int64_t utc(int y, int m, int d, int hh = 0, int mm = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  // timegm reads the fields as UTC; mktime would use the time zone of the process and make the
  // expected values depend on the machine.
  return static_cast<std::int64_t>(timegm(&tm));
}

TEST(RecurrenceExpansionTest, AWeeklyEventKeepsItsWallClockTimeAcrossDaylightSavingChanges) {
  auto berlin = LocalZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin) << berlin.error();
  // Mondays 09:00 in Berlin: 08:00 UTC in winter, 07:00 UTC in summer (from 30 March 2025).
  auto rule = parse_recurrence_rule("FREQ=WEEKLY;COUNT=4");
  const std::int64_t start = utc(2025, 3, 17, 8);
  // The window runs to the end of the year, so it is COUNT that stops the series after four dates.
  // Between 24 and 31 March the step is an hour short of a week, 601200 seconds instead of 604800.
  auto keys = occurrence_keys(*rule, start, start, utc(2025, 12, 31), *berlin);
  EXPECT_EQ(keys, (std::vector<std::int64_t>{utc(2025, 3, 17, 8), utc(2025, 3, 24, 8), utc(2025, 3, 31, 7),
                                             utc(2025, 4, 7, 7)}));
  EXPECT_FALSE(LocalZone::named("Mars/Olympus"));
}

// A series that starts in the hour the clocks go back through twice: its first occurrence is the
// start itself, whichever of the two passes it is in; the days after keep its wall-clock time.
TEST(RecurrenceExpansionTest, ASeriesStartingInTheRepeatedHourBeginsAtItsStart) {
  auto berlin = LocalZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin) << berlin.error();
  auto rule = parse_recurrence_rule("FREQ=DAILY;COUNT=2");
  // 02:30 in Berlin on 26 October 2025 is 00:30 UTC (summer time) and again 01:30 UTC (winter).
  for (const std::int64_t start : {utc(2025, 10, 26, 0, 30), utc(2025, 10, 26, 1, 30)}) {
    // Both starts lead to 01:30 UTC the next day, which is 02:30 in winter time: 25 hours after
    // the first pass and 24 hours after the second. A start recomputed from its wall-clock time
    // could not tell the two passes apart.
    EXPECT_EQ(occurrence_keys(*rule, start, start, utc(2025, 12, 31), *berlin),
              (std::vector<std::int64_t>{start, utc(2025, 10, 27, 1, 30)}))
        << start;
  }
}

TEST(RecurrenceExpansionTest, RulesGiveTheirDates) {
  auto zone = LocalZone::named("UTC");
  struct Case {
    std::string_view rule;
    std::int64_t start;
    std::vector<std::int64_t> keys;  // within the first 70 days from the start
  };
  const std::int64_t jan31 = utc(2025, 1, 31, 10);
  // The monthly rule has a third date, 31 May, but it lies beyond the 70 days. An UNTIL date
  // includes its whole day, so 20 February at 10:00 still counts. In the last row the start is a
  // Friday that the rule does not name: it is no occurrence and uses up none of the COUNT.
  const Case cases[] = {
      // The 31st only in months that have one.
      {"FREQ=MONTHLY;COUNT=3", jan31, {jan31, utc(2025, 3, 31, 10)}},
      {"FREQ=DAILY;INTERVAL=10;UNTIL=20250220", jan31, {jan31, utc(2025, 2, 10, 10), utc(2025, 2, 20, 10)}},
      // Friday 31 January; then Mondays and Fridays.
      {"FREQ=WEEKLY;BYDAY=MO,FR;COUNT=4", jan31, {jan31, utc(2025, 2, 3, 10), utc(2025, 2, 7, 10), utc(2025, 2, 10, 10)}},
      {"FREQ=DAILY;BYDAY=SA;COUNT=2", jan31, {utc(2025, 2, 1, 10), utc(2025, 2, 8, 10)}},
  };
  for (const Case& c : cases) {
    auto rule = parse_recurrence_rule(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(occurrence_keys(*rule, c.start, c.start, c.start + 70 * 86400, *zone), c.keys) << c.rule;
  }
  // A window far into a series without COUNT gives the same dates as walking there.
  auto daily = parse_recurrence_rule("FREQ=DAILY;INTERVAL=3");
  // 3000 days is a whole number of three-day steps, so the window opens exactly on an occurrence.
  const std::int64_t from = jan31 + 3000 * 86400;
  auto far = occurrence_keys(*daily, jan31, from, from + 7 * 86400, *zone);
  ASSERT_FALSE(far.empty());
  // The remainder shows that the dates keep the rhythm set by the start; the bound after it shows
  // that no occurrence was missed at the window's opening.
  EXPECT_EQ((far.front() - jan31) % (3 * 86400), 0);
  EXPECT_LT(far.front() - from, 3 * 86400);
}

// A window long after a counted series began: skipping to it must count the occurrences before
// it exactly as walking there does, for every kind of period, so that the count ends the series on
// the same occurrence. The counts are chosen around the occurrences the window holds.
TEST(RecurrenceExpansionTest, SkippingToAFarWindowCountsAsWalkingThereDoes) {
  auto zone = LocalZone::named("Europe/Berlin");
  ASSERT_TRUE(zone) << zone.error();
  const std::int64_t start = utc(1702, 1, 31, 7, 30);
  const std::int64_t from = utc(2025, 3, 1);
  const std::int64_t to = utc(2025, 4, 30);
  const std::string_view rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3;BYDAY=MO,WE",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SA,SU",
      "FREQ=WEEKLY",
      "FREQ=MONTHLY",                       // the 31st, only in the months that have one
      "FREQ=MONTHLY;INTERVAL=7;BYDAY=FR",
      "FREQ=YEARLY;BYDAY=SU,TH",
      "FREQ=DAILY;INTERVAL=5;UNTIL=20250410",
  };
  for (std::string_view text : rules) {
    auto open_ended = parse_recurrence_rule(text);
    ASSERT_TRUE(open_ended) << text;
    // The reference result: the window opens at the start of the series, so there is nothing to
    // skip and every occurrence up to `to` is listed.
    const std::vector<std::int64_t> walked = occurrence_keys(*open_ended, start, start, to, *zone);
    // The index of the first occurrence in the window, which is also the number of occurrences
    // before it. The binary search relies on the keys being in ascending order.
    const auto first_in = std::lower_bound(walked.begin(), walked.end(), from) - walked.begin();
    // Without an occurrence in the window every expected list would be empty and the comparison
    // would prove nothing.
    ASSERT_LT(first_in, static_cast<std::ptrdiff_t>(walked.size())) << text << ": no occurrence in the window";
    // The first two counts are used up before the window and must give nothing. The next two let
    // in at most one and two occurrences, and the last is too large to be reached, so the window
    // is filled. A skip that miscounts by one shows up in one of these.
    for (std::int64_t count : {first_in - 1, first_in, first_in + 1, first_in + 2, first_in + 100000}) {
      // A COUNT below 1 is not a valid rule and would fail to parse.
      if (count < 1) continue;
      const std::string counted_text = fmt::format("{};COUNT={}", text, count);
      auto counted = parse_recurrence_rule(counted_text);
      ASSERT_TRUE(counted) << counted_text;
      std::vector<std::int64_t> expected;
      // Occurrence i, counted from zero, belongs to the series while i is less than the count;
      // `walked` already ends with the window.
      for (std::size_t i = static_cast<std::size_t>(first_in); i < walked.size() && static_cast<std::int64_t>(i) < count; ++i)
        expected.push_back(walked[i]);
      EXPECT_EQ(occurrence_keys(*counted, start, from, to, *zone), expected) << counted_text;
    }
  }
}

// A stored series that began 31 million years ago with a count nobody reaches: the days of a
// window today come at once, and a count that ends inside the window ends it where it should.
// (Counting every earlier day took most of a minute; the bound below only keeps a regression
// from hanging the suite.)
TEST(RecurrenceExpansionTest, ASeriesFromTheDistantPastExpandsWithoutWalkingItsPast) {
  auto zone = LocalZone::named("UTC");
  const std::int64_t start = -1'000'000'000'000'000 + 1234;
  const std::int64_t from = utc(2026, 6, 1);
  const std::int64_t to = from + 3 * 86400;
  // Division rounded up: 86400 seconds give 1 and 86401 give 2, since an occurrence exactly at
  // `from` belongs to the window and not to the past.
  const std::int64_t before = (from - start + 86399) / 86400;  // occurrences before the window
  const std::int64_t first = start + before * 86400;
  struct Case {
    std::string rule;
    std::vector<std::int64_t> keys;
  };
  // The three-day window holds three daily occurrences. A count of before + 2 leaves two of them,
  // and a count of exactly `before` leaves none. Weekly and monthly rules that name all seven
  // weekdays produce the same days as the daily one, so they must give the same keys by way of the
  // other kinds of period.
  const std::vector<Case> cases = {
      {"FREQ=DAILY;COUNT=999999999999999", {first, first + 86400, first + 2 * 86400}},
      {fmt::format("FREQ=DAILY;COUNT={}", before + 2), {first, first + 86400}},
      {fmt::format("FREQ=DAILY;COUNT={}", before), {}},
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT=999999999999999", {first, first + 86400, first + 2 * 86400}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT=999999999999999", {first, first + 86400, first + 2 * 86400}},
  };
  // Run on another thread, so that the test can put a time limit on the wait for it.
  auto expanded = std::async(std::launch::async, [&] {
    std::vector<std::vector<std::int64_t>> out;
    for (const Case& c : cases) out.push_back(occurrence_keys(*parse_recurrence_rule(c.rule), start, from, to, *zone));
    return out;
  });
  ASSERT_EQ(expanded.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the expansion walks the series' past";
  const auto got = expanded.get();
  // Results are pushed in the order of the cases, so equal indexes belong together.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].keys) << cases[i].rule;
}

TEST(RecurrenceExpansionTest, SkippedOccurrencesHideAndMovedOnesShowAtTheirNewTime) {
  auto zone = LocalZone::named("UTC");
  // The event is filled in directly, without a store: expansion works on the event's fields alone.
  CalendarEvent e;
  e.id = "event-1";
  e.title = "Standup";
  e.start_at = utc(2025, 1, 1, 9);
  e.end_at = e.start_at + 900;
  e.recurrence_rule = "FREQ=DAILY;COUNT=5";
  const std::int64_t day = 86400;
  // An excluded key with new times in the overrides is shown as moved; one without an override
  // disappears. The fourth day is not excluded, so its override only changes the title.
  e.recurrence_exdates = std::vector<std::int64_t>{e.start_at + day, e.start_at + 2 * day};
  // The second is moved by an hour; the third is only skipped; the fourth renamed.
  e.recurrence_overrides = *codec::parse(fmt::format(R"({{"{}":{{"start_at":{},"end_at":{}}},"{}":{{"title":"Retro"}}}})",
                                                     e.start_at + day, e.start_at + day + 3600,
                                                     e.start_at + day + 4500, e.start_at + 3 * day));
  auto occ = expand_event(e, e.start_at, e.start_at + 10 * day, *zone);
  ASSERT_TRUE(occ) << occ.error();
  // Five by the COUNT, less the one that is skipped.
  ASSERT_EQ(occ->size(), 4u);
  EXPECT_EQ((*occ)[0].start, e.start_at);
  EXPECT_EQ((*occ)[1].start, e.start_at + day + 3600);
  // The key stays the original 09:00 start although the occurrence shows at 10:00, so a later
  // change can still name it.
  EXPECT_EQ((*occ)[1].key, e.start_at + day);
  // Index 2 is the fourth day, because the third no longer takes a place in the list.
  EXPECT_EQ((*occ)[2].title, "Retro");
  EXPECT_EQ((*occ)[3].start, e.start_at + 4 * day);
}

}  // namespace
}  // namespace quillmere::task_manager
