// The four calendar tools: the calendar switch, the visibility of other owners' events, whole
// series only, and the kinds each parameter accepts.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace quillmere::task_plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Runs the event tools as the agent ivra and then looks into the store to see what really changed.
// Events from created_id pass through event_create and so belong to ivra, while those from
// stored_event are put straight into the store and count as someone else's. SetUp leaves an access
// file in place, which grants the write level and also makes the access configured, so others'
// events can be visible. Tests that need another level, the switch turned off or no configuration
// replace or remove that file.
class EventToolsTest : public testing::TaskPluginTest {
 protected:
  void SetUp() override {
    TaskPluginTest::SetUp();
    write_config("ivra", R"({"scope":"write"})");
  }
  // An event stored as another owner made it.
  task_manager::CalendarEvent stored_event(const std::string& json) {
    auto request = codec::decode<task_manager::NewEvent>(*codec::parse(json));
    EXPECT_TRUE(request) << request.error();
    // The request is captured by reference, which holds because with_store waits for the result
    // before it returns.
    auto event = with_store([&](task_manager::TaskManagerStore& s) { return s.create_event(*request); });
    EXPECT_TRUE(event) << event.error();
    return event ? *event : task_manager::CalendarEvent{};
  }
  std::string created_id(const std::string& params) {
    return ok("event_create", params).find("event")->find("id")->as_string();
  }
  // The default range covers the small start times used in these tests. Ids come back in the
  // tool's own order, so expectations on several events should ignore order.
  std::vector<std::string> listed(const std::string& range = R"({"from":0,"to":4000000000})") {
    std::vector<std::string> ids;
    const codec::Value answer = ok("event_list", range);
    for (const auto& e : answer.find("events")->as_array()) ids.push_back(e.find("id")->as_string());
    return ids;
  }
  // Two outcomes are kept apart: a store error fails the test, while an empty optional is the
  // ordinary answer for an id that does not exist. The deletion test relies on the second.
  std::optional<task_manager::CalendarEvent> get(const std::string& id) {
    auto event = with_store([&](task_manager::TaskManagerStore& s) { return s.get_event(id); });
    EXPECT_TRUE(event);
    return event ? *event : std::nullopt;
  }
};

// The level stays at write, so a refusal here comes from the switch and not from the access level.
TEST_F(EventToolsTest, TheCalendarSwitchRefusesEveryToolAfterOnlyTheEarlierChecks) {
  write_config("ivra", R"({"scope":"write","events_enabled":false})");
  // Both calls go out without parameters, yet the answer is about the switch and not about a
  // missing range or title, so the switch is checked ahead of those.
  for (const char* tool : {"event_list", "event_create"}) {
    EXPECT_EQ(refused(tool),
              fmt::format("calendar denied: '{}' refused because calendar events are not enabled for you — the user "
                          "controls this with the events toggle in the ThimraCalendar plugin settings",
                          tool));
  }
  EXPECT_THAT(refused("event_update", R"({"event_id":"e"})"), HasSubstr("calendar denied: 'event_update' refused"));
  // For update and delete a missing event_id is reported before the switch. The last call lacks
  // event_id too, but names occurrence_start instead, so unsupported fields are checked earlier
  // still.
  EXPECT_EQ(refused("event_update"), "event_update requires 'event_id'");
  EXPECT_EQ(refused("event_delete"), "event_delete requires 'event_id'");
  EXPECT_THAT(refused("event_update", R"({"occurrence_start":5})"), HasSubstr("'occurrence_start' does not ride"));
}

TEST_F(EventToolsTest, ListChecksItsRangeAndShowsSlimSeriesRows) {
  // Bounds must be JSON numbers: the string "100" is treated like a missing value. The end may
  // equal the start, as the listing below does, but 99 after 100 is refused.
  EXPECT_EQ(refused("event_list", R"({"from":"100","to":200})"), "event_list requires 'from' (unix seconds UTC)");
  EXPECT_EQ(refused("event_list", R"({"from":100})"), "event_list requires 'to' (unix seconds UTC)");
  EXPECT_EQ(refused("event_list", R"({"from":100,"to":99})"), "event_list: 'to' must not be before 'from'");

  // A weekly series that began long before the range is listed as its series row.
  const std::string series = created_id(
      R"({"title":"standup","start_at":1000,"end_at":1900,"recurrence_rule":"FREQ=WEEKLY","reminders":[60],"place":"room"})");
  codec::Value answer = ok("event_list", R"({"from":2000000000,"to":2000000000})");
  ASSERT_EQ(answer.find("events")->as_array().size(), 1u);
  const codec::Value& row = answer.find("events")->as_array()[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.as_object()) keys.push_back(k);
  // The match is exact and ordered, so reminders and place, though stored, must be left out of the
  // row. A workspace_id key is present even for an event without a workspace.
  EXPECT_THAT(keys, ElementsAre("all_day", "description", "end_at", "id", "recurrence_rule", "start_at", "title",
                                "workspace_id"));
  EXPECT_EQ(row.find("id")->as_string(), series);
  EXPECT_THAT(answer.find("note")->as_string(), HasSubstr("SERIES masters"));
}

TEST_F(EventToolsTest, OthersEventsAreVisibleOnlyOnceTheAccessIsConfigured) {
  members("ivra", {"ws-mine"});
  const std::string own = created_id(R"({"title":"mine","start_at":10,"end_at":20})");
  const auto global = stored_event(R"({"title":"g","description":"","start_at":10,"end_at":20})");
  const auto in_mine = stored_event(R"({"title":"w","description":"","start_at":10,"end_at":20,"workspace_id":"ws-mine"})");
  const auto in_theirs = stored_event(R"({"title":"o","description":"","start_at":10,"end_at":20,"workspace_id":"ws-x"})");
  // ivra's own event, the global one and the one in ws-mine are listed. The event in ws-x is not,
  // and naming its id directly is refused as well.
  EXPECT_THAT(listed(), UnorderedElementsAre(own, global.id, in_mine.id));
  EXPECT_THAT(refused("event_delete", R"({"event_id":")" + in_theirs.id + R"("})"),
              HasSubstr("is not visible to you"));

  // Removing the file that SetUp wrote takes the access back to unconfigured. Just ivra's own
  // event remains, although the membership in ws-mine is unchanged.
  std::filesystem::remove(config_path(located(), "ivra"));
  EXPECT_THAT(listed(), ElementsAre(own));
  EXPECT_EQ(refused("event_update", R"({"event_id":")" + global.id + R"(","title":"x"})"),
            "calendar denied: event " + global.id + " is not visible to you (the ThimraCalendar visibility rule)");
  // Reads the store directly, since the tool would no longer show the event, to prove that the
  // refused update wrote nothing.
  EXPECT_EQ(get(global.id)->title, "g");
}

TEST_F(EventToolsTest, CreateTakesLooseValuesWhileUpdateRefusesWrongKinds) {
  // Wrong kinds are dropped instead of refused: all_day "yes" becomes false and reminders holding
  // a string become no reminders at all. The whole number 1 is still a number and is kept as 1.0.
  const std::string id = created_id(
      R"({"title":"walk","start_at":100,"end_at":200,"all_day":"yes","reminders":["60"],"place":"park","place_lat":1})");
  auto made = get(id);
  EXPECT_EQ(made->description, "");
  EXPECT_FALSE(made->all_day);
  EXPECT_EQ(made->reminders, std::nullopt);
  EXPECT_EQ(made->place_lat, 1.0);
  EXPECT_EQ(made->created_by, "ivra");

  struct Case {
    std::string params;
    std::string error;
  };
  // Each fragment is added to an update that also sets the title. Null would clear the fields in
  // the first four cases, but exdate is not accepted by event_update even as null. HOURLY is of
  // the right kind and fails on its value.
  const Case wrong[] = {
      {R"("reminders":["60"])", "invalid 'reminders': expected an array of offsets (or null to clear)"},
      {R"("recurrence_rule":7)", "invalid 'recurrence_rule': expected a string (or null to clear), got 7"},
      {R"("place":false)", "invalid 'place': expected a string (or null to clear), got false"},
      {R"("place_lon":"3.5")", R"(invalid 'place_lon': expected a number (or null to clear), got "3.5")"},
      {R"("recurrence_rule":"FREQ=HOURLY")", "invalid recurrence FREQ 'HOURLY'"},
      {R"("exdate":null)", "calendar denied: 'exdate' does not ride event_update"},
  };
  for (const Case& c : wrong) {
    EXPECT_THAT(refused("event_update", R"({"event_id":")" + id + R"(","title":"changed",)" + c.params + "}"),
                HasSubstr(c.error))
        << c.params;
  }
  // The title sent along with the bad fields was valid, so its absence shows that one bad field
  // stops the whole update.
  EXPECT_EQ(get(id)->title, "walk");

  EXPECT_EQ(refused("event_create", R"({"title":"x","start_at":200,"end_at":100})"),
            "event end_at must not be before start_at");
  // A title made of spaces counts as empty on creation. On update the same kind of title is
  // ignored and the old one kept, as the series test shows.
  EXPECT_EQ(refused("event_create", R"({"start_at":1,"end_at":2,"title":"  "})"),
            "event_create requires a non-empty 'title'");
}

TEST_F(EventToolsTest, TimesOutsideTheCalendarsYearsAreRefusedAsTheUsersAre) {
  const std::string id = created_id(R"({"title":"walk","start_at":100,"end_at":200})");
  struct Case {
    std::string tool;
    std::string params;
    std::string error;
  };
  // Counted from 1970 in seconds, 300000000000 lies about 9,507 years ahead, past the year 9999,
  // and -70000000000 about 2,218 years back, before the year 1. The first case adds a huge COUNT
  // and must be refused for its start.
  const Case cases[] = {
      {"event_create",
       R"({"title":"x","start_at":-1000000000000000,"end_at":0,"recurrence_rule":"FREQ=DAILY;COUNT=999999999999999","reminders":[60]})",
       "event start_at -1000000000000000 is outside the calendar's years 0001 to 9999"},
      {"event_create", R"({"title":"x","start_at":0,"end_at":300000000000})",
       "event end_at 300000000000 is outside the calendar's years 0001 to 9999"},
      {"event_update", R"({"event_id":")" + id + R"(","start_at":-70000000000})",
       "event start_at -70000000000 is outside the calendar's years 0001 to 9999"},
  };
  for (const Case& c : cases) EXPECT_THAT(refused(c.tool, c.params), HasSubstr(c.error)) << c.params;
  EXPECT_EQ(get(id)->start_at, 100);
  // The range of a listing is not held to the calendar's years, so these bounds are accepted. The
  // single id also proves that the refused creations left no event behind.
  EXPECT_THAT(listed(R"({"from":-9000000000000000,"to":9000000000000000})"), ElementsAre(id));
}

TEST_F(EventToolsTest, UpdateAndDeleteWorkOnTheWholeSeries) {
  const std::string id = created_id(R"({"title":"gym","start_at":1000,"end_at":2000,"recurrence_rule":"FREQ=DAILY"})");
  // One call shows two rules: the blank title leaves "gym" in place, while an explicit null
  // removes the recurrence rule and turns the series into a single event.
  codec::Value updated = ok("event_update", R"({"event_id":")" + id + R"(","title":"   ","recurrence_rule":null})");
  EXPECT_EQ(updated.find("event")->find("title")->as_string(), "gym");
  EXPECT_TRUE(updated.find("event")->find("recurrence_rule")->is_null());
  EXPECT_EQ(get(id)->updated_by, "ivra");

  const std::string series = created_id(R"({"title":"s","start_at":1000,"end_at":2000,"recurrence_rule":"FREQ=WEEKLY"})");
  codec::Value deleted = ok("event_delete", R"({"event_id":")" + series + R"("})");
  EXPECT_EQ(text(deleted), R"({"deleted":true,"event_id":")" + series + R"("})");
  EXPECT_EQ(get(series), std::nullopt);
  // Deleting again reports the id as not found, so a repeated delete is an error and not a silent
  // success.
  EXPECT_EQ(refused("event_delete", R"({"event_id":")" + series + R"("})"), "event " + series + " not found");

  // The event in id still exists and belongs to ivra, so what refuses the delete is the lowered
  // level.
  write_config("ivra", R"({"scope":"read"})");
  EXPECT_THAT(refused("event_delete", R"({"event_id":")" + id + R"("})"),
              HasSubstr("'event_delete' requires the 'write' access level"));
}

}  // namespace
}  // namespace quillmere::task_plugin
