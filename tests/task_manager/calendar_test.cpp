// Calendar events: the rule check, the requests, the store's single-occurrence changes, and the
// expansion of a series in the user's time zone with its exceptions.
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
  const Case cases[] = {
      {"RRULE:FREQ=WEEKLY;BYDAY=mo, we", ""},
      {"rrule:freq=daily;count=+3;", ""},
      {"FREQ=DAILY;FREQ=WEEKLY;COUNT=2;UNTIL=2025-02-31", ""},
      {"FREQ=DAILY;UNTIL=20250101T120000Z", ""},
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
      EXPECT_TRUE(st) << c.rule << ": " << st.error();
    } else {
      ASSERT_FALSE(st) << c.rule;
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

TEST(CalendarRecordTest, RemindersAndRequestsReadAsTheCalendarExpects) {
  EXPECT_EQ(normalize_reminders(std::vector<std::int64_t>{600, -60, 0, 600, 3600}), (std::vector<std::int64_t>{0, 600, 3600}));
  EXPECT_EQ(normalize_reminders(std::vector<std::int64_t>{-5}), std::nullopt);
  EXPECT_EQ(normalize_reminders(std::vector<std::int64_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0})->size(), 8u);
  EXPECT_EQ(codec::decode<NewEvent>(*codec::parse("{}")).error(), "missing field `title`");
  EXPECT_EQ(codec::decode<NewEvent>(*codec::parse(R"({"title":"t"})")).error(), "missing field `start_at`");
  EXPECT_EQ(codec::decode<NewEvent>(*codec::parse("[]")).error(), "invalid length 0, expected struct NewEvent with 13 elements");
  EXPECT_FALSE(codec::decode<NewEvent>(*codec::parse(R"({"title":"t","start_at":1,"end_at":2,"description":null})")));
  auto patch = codec::decode<EventPatch>(*codec::parse(R"({"recurrence_rule":null,"reminders":[],"created_by":"x"})"));
  ASSERT_TRUE(patch);
  EXPECT_TRUE(patch->recurrence_rule.given);
  EXPECT_FALSE(patch->recurrence_rule.value.has_value());
  EXPECT_TRUE(patch->reminders.value->empty());
  EXPECT_FALSE(codec::decode<EventPatch>(*codec::parse(R"({"title":null})")));
  OccurrencePatch op{.title = "x", .start_at = 5};
  EXPECT_EQ(codec::write_compact(occurrence_patch_value(op)), R"({"start_at":5,"title":"x"})");
  EXPECT_EQ(validate_sound_policy(std::string("ON")).error(), "invalid sound_policy 'ON' (NULL, inherit, on or off)");
}

class EventStoreTest : public TaskStoreTest {
 protected:
  CalendarEvent create(std::string_view json) {
    auto request = codec::decode<NewEvent>(*codec::parse(json));
    EXPECT_TRUE(request) << request.error();
    auto e = with_store([&](TaskManagerStore& s) { return s.create_event(*request); });
    EXPECT_TRUE(e) << e.error();
    return *e;
  }
};

TEST_F(EventStoreTest, CreateAndPatchCheckAndStoreTheCleanedValues) {
  const CalendarEvent e = create(R"({"title":" Standup ","description":" d ","start_at":100,"end_at":100,
                                     "place":"  ","place_lat":1.5,"reminders":[600,-1,0]})");
  EXPECT_EQ(e.title, "Standup");
  EXPECT_EQ(e.description, " d ");
  EXPECT_EQ(e.place, std::nullopt);
  EXPECT_EQ(e.place_lat, std::nullopt);
  EXPECT_EQ(e.created_by, "user");
  EXPECT_EQ(e.updated_by, "user");
  EXPECT_EQ(e.reminders, (std::vector<std::int64_t>{0, 600}));
  EXPECT_EQ(codec::to_value(e).as_object().size(), 19u);

  auto bad = codec::decode<NewEvent>(*codec::parse(R"({"title":"t","start_at":10,"end_at":9})"));
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.create_event(*bad); }).error(),
            "event end_at must not be before start_at");
  auto late_start = codec::decode<EventPatch>(*codec::parse(R"({"start_at":101})"));
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.patch_event(e.id, *late_start, "ivra"); }).error(),
            "event end_at must not be before start_at");
  auto rename = codec::decode<EventPatch>(*codec::parse(R"({"title":"Sync","reminders":[]})"));
  auto renamed = with_store([&](TaskManagerStore& s) { return s.patch_event(e.id, *rename, "ivra"); });
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->title, "Sync");
  EXPECT_EQ(renamed->updated_by, "ivra");
  EXPECT_EQ(renamed->reminders, std::nullopt);
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.move_occurrence(e.id, 100, 200, 300, "user"); }).error(),
            fmt::format("event {} is not recurring — patch it directly instead of moving an occurrence", e.id));
}

TEST_F(EventStoreTest, OccurrenceChangesGrowTheExceptionListsOnly) {
  const CalendarEvent e = create(R"({"title":"t","start_at":1000,"end_at":1060,"recurrence_rule":"FREQ=DAILY"})");
  auto moved = with_store([&](TaskManagerStore& s) { return s.move_occurrence(e.id, 87400, 90000, 90060, "user"); });
  moved = with_store([&](TaskManagerStore& s) { return s.move_occurrence(e.id, 87400, 95000, 95060, "user"); });
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->recurrence_exdates, (std::vector<std::int64_t>{87400}));
  EXPECT_EQ(codec::write_compact(*moved->recurrence_overrides), R"({"87400":{"end_at":95060,"start_at":95000}})");
  auto skipped = with_store([&](TaskManagerStore& s) { return s.delete_occurrence(e.id, -5, "user"); });
  EXPECT_EQ(skipped->recurrence_exdates, (std::vector<std::int64_t>{-5, 87400}));
  auto twice = with_store([&](TaskManagerStore& s) { return s.delete_occurrence(e.id, -5, "other"); });
  EXPECT_EQ(twice->updated_by, "user");  // nothing written the second time
  auto patched = with_store([&](TaskManagerStore& s) {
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
  EXPECT_TRUE(with_store([&](TaskManagerStore& s) { return s.get_event(e.id); })->value().recurrence_overrides->is_array());
}

TEST_F(EventStoreTest, RangesListOverlappingEventsAndEverySeriesThatHasBegun) {
  create(R"({"title":"before","start_at":0,"end_at":10})");
  create(R"({"title":"touching","start_at":0,"end_at":100})");
  create(R"({"title":"series","start_at":0,"end_at":10,"recurrence_rule":"FREQ=DAILY","workspace_id":"w"})");
  create(R"({"title":"after","start_at":201,"end_at":300})");
  auto listed = with_store([](TaskManagerStore& s) { return s.list_events_in_range(100, 200, std::nullopt); });
  ASSERT_EQ(listed->size(), 2u);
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
  return static_cast<std::int64_t>(timegm(&tm));
}

TEST(RecurrenceExpansionTest, AWeeklyEventKeepsItsWallClockTimeAcrossDaylightSavingChanges) {
  auto berlin = LocalZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin) << berlin.error();
  // Mondays 09:00 in Berlin: 08:00 UTC in winter, 07:00 UTC in summer (from 30 March 2025).
  auto rule = parse_recurrence_rule("FREQ=WEEKLY;COUNT=4");
  const std::int64_t start = utc(2025, 3, 17, 8);
  auto keys = occurrence_keys(*rule, start, start, utc(2025, 12, 31), *berlin);
  EXPECT_EQ(keys, (std::vector<std::int64_t>{utc(2025, 3, 17, 8), utc(2025, 3, 24, 8), utc(2025, 3, 31, 7),
                                             utc(2025, 4, 7, 7)}));
  EXPECT_FALSE(LocalZone::named("Mars/Olympus"));
}

TEST(RecurrenceExpansionTest, RulesGiveTheirDates) {
  auto zone = LocalZone::named("UTC");
  struct Case {
    std::string_view rule;
    std::int64_t start;
    std::vector<std::int64_t> keys;  // within the first 70 days from the start
  };
  const std::int64_t jan31 = utc(2025, 1, 31, 10);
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
  const std::int64_t from = jan31 + 3000 * 86400;
  auto far = occurrence_keys(*daily, jan31, from, from + 7 * 86400, *zone);
  ASSERT_FALSE(far.empty());
  EXPECT_EQ((far.front() - jan31) % (3 * 86400), 0);
  EXPECT_LT(far.front() - from, 3 * 86400);
}

TEST(RecurrenceExpansionTest, SkippedOccurrencesHideAndMovedOnesShowAtTheirNewTime) {
  auto zone = LocalZone::named("UTC");
  CalendarEvent e;
  e.id = "event-1";
  e.title = "Standup";
  e.start_at = utc(2025, 1, 1, 9);
  e.end_at = e.start_at + 900;
  e.recurrence_rule = "FREQ=DAILY;COUNT=5";
  const std::int64_t day = 86400;
  e.recurrence_exdates = std::vector<std::int64_t>{e.start_at + day, e.start_at + 2 * day};
  // The second is moved by an hour; the third is only skipped; the fourth renamed.
  e.recurrence_overrides = *codec::parse(fmt::format(R"({{"{}":{{"start_at":{},"end_at":{}}},"{}":{{"title":"Retro"}}}})",
                                                     e.start_at + day, e.start_at + day + 3600,
                                                     e.start_at + day + 4500, e.start_at + 3 * day));
  auto occ = expand_event(e, e.start_at, e.start_at + 10 * day, *zone);
  ASSERT_TRUE(occ) << occ.error();
  ASSERT_EQ(occ->size(), 4u);
  EXPECT_EQ((*occ)[0].start, e.start_at);
  EXPECT_EQ((*occ)[1].start, e.start_at + day + 3600);
  EXPECT_EQ((*occ)[1].key, e.start_at + day);
  EXPECT_EQ((*occ)[2].title, "Retro");
  EXPECT_EQ((*occ)[3].start, e.start_at + 4 * day);
}

}  // namespace
}  // namespace quillmere::task_manager
