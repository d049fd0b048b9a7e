// The task and calendar commands through the command table, as the window calls them: keyed
// arguments in, the store's answer or error text out, and "tasks-changed" / "events-changed"
// only after a change that succeeded.
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "crypto/vault.h"
#include "fixture.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "task_manager/commands.h"
#include "task_manager/task_database.h"

namespace quillmere::task_manager {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls commands by name with JSON arguments, taking the answer from ok() or the refusal text from
// error(), then compares the event names recorded on handle_. Those events pile up from call to
// call, so tests swap in a fresh handle between steps, and create(), weekly() and one_off() do so
// before returning to keep set-up out of later assertions. SetUp unlocks the vault and then
// registers the commands on table_; TearDown closes the databases and then locks the vault. Times
// in range and recurrence tests are offsets from the fixed kFrom, which keeps the expected rows
// independent of the clock.
class TaskCommandsTest : public ::testing::Test, protected quillmere::testing::CommandDriver {
 protected:
  // GoogleTest builds a new fixture object for each test, so the random key and the data directory
  // are new together and no test meets rows written under another test's key.
  void SetUp() override {
    vault_ = crypto::init_global_vault();
    vault_->unlock(testing::random_key());
    // A named local, because it has to be alive while register_commands() runs; an unnamed
    // temporary would be destroyed at the end of its own statement.
    app::ModuleRegistration scope(table_, "task_manager", {25});
    register_commands(table_);
  }
  // The commands open their databases themselves and the fixture holds no handle to them, so they
  // are closed through the module. This comes before the lock, and before data_ is destroyed with
  // the fixture.
  void TearDown() override {
    close_task_databases();
    vault_->lock();
  }

  // Forgets the events recorded so far: the next calls record on a fresh handle.
  void clear_events() { handle_ = std::make_shared<app::HeadlessAppHandle>(); }

  // A task created through the command, with `extra` keys added to the request; events cleared.
  Json create(const std::string& extra = R"("assignments":[{"agentname":"ivra"}])") {
    // `extra` is spliced in as raw JSON after a comma, so it must be one or more complete
    // "key":value pairs. An empty string would leave a comma before the closing brace, which does
    // not parse. The doubled braces are fmt's escape for literal ones.
    Json request = Json::parse(
        fmt::format(R"({{"title":"t","description":"","temporality":"one_off","always_allow":false,{}}})", extra));
    Json task = ok("task_manager_create", {{"new", request}});
    clear_events();
    return task;
  }
  // The rule has no COUNT or UNTIL, so the series has no end of its own. `start` is the first
  // occurrence and the later ones fall 7 * kDay apart, each 900 seconds long.
  Json weekly(std::int64_t start) {
    Json e = ok("event_create", {{"new",
                                  {{"title", "standup"},
                                   {"start_at", start},
                                   {"end_at", start + 900},
                                   {"recurrence_rule", "FREQ=WEEKLY"}}}});
    clear_events();
    return e;
  }
  // Leaving out recurrence_rule is what makes the event a one-off, which the occurrence commands
  // refuse.
  Json one_off(std::int64_t start, std::int64_t end) {
    Json e = ok("event_create", {{"new", {{"title", "dentist"}, {"start_at", start}, {"end_at", end}}}});
    clear_events();
    return e;
  }

  quillmere::testing::TempDataDir data_;
  // Kept so that TearDown locks the same vault object that SetUp unlocked.
  std::shared_ptr<crypto::MasterKeyVault> vault_;
};

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kFrom = 2'000'000'000;

TEST_F(TaskCommandsTest, ChangesAnnounceTasksChangedAndReadsAnnounceNothing) {
  Json made = ok("task_manager_create",
                 {{"new", {{"title", "report"}, {"description", "weekly"}, {"temporality", "one_off"},
                           {"always_allow", false}, {"workspace_id", "ws-1"}}}});
  EXPECT_EQ(made["title"], "report");
  EXPECT_THAT(events(), ElementsAre("tasks-changed"));
  clear_events();
  const std::string id = made["id"];

  EXPECT_EQ(ok("task_manager_get", {{"id", id}})["id"], id);
  EXPECT_EQ(ok("task_manager_list")[0]["id"], id);
  // Arguments of the command itself are camelCase (workspaceId, sessionId, runId), while fields
  // inside "new" and "patch" are snake_case (workspace_id).
  EXPECT_EQ(ok("task_manager_list", {{"workspaceId", "ws-1"}}).size(), 1u);
  EXPECT_EQ(ok("task_manager_list", {{"workspaceId", "ws-2"}}).size(), 0u);
  EXPECT_EQ(ok("task_manager_list", {{"status", "paused"}}).size(), 0u);
  EXPECT_THAT(events(), IsEmpty());

  EXPECT_EQ(ok("task_manager_patch", {{"id", id}, {"patch", {{"title", "renamed"}}}})["title"], "renamed");
  EXPECT_EQ(ok("task_manager_set_status", {{"id", id}, {"status", "paused"}})["status"], "paused");
  EXPECT_EQ(ok("task_manager_set_session", {{"id", id}, {"sessionId", "s-1"}})["session_id"], "s-1");
  // Without sessionId the binding is cleared.
  EXPECT_TRUE(ok("task_manager_set_session", {{"id", id}})["session_id"].is_null());
  // Four changes, four events: patch, status, session bound, session cleared.
  EXPECT_THAT(events(), ElementsAre("tasks-changed", "tasks-changed", "tasks-changed", "tasks-changed"));
  clear_events();

  EXPECT_TRUE(ok("task_manager_delete", {{"id", id}}).is_null());
  // Deleting an unknown id is a success with a null answer, not a refusal, so it is announced like
  // the real delete before it.
  EXPECT_TRUE(ok("task_manager_delete", {{"id", "task-unknown"}}).is_null());
  EXPECT_THAT(events(), ElementsAre("tasks-changed", "tasks-changed"));
  EXPECT_EQ(ok("task_manager_list").size(), 0u);
}

TEST_F(TaskCommandsTest, RefusalsPassTheStoreTextAndAnnounceNothing) {
  // A real task, so that in the status case the bad status is the one thing wrong with the call.
  const std::string id = create()["id"];
  struct Case {
    std::string command;
    Json args;
    std::string text;  // exact, or a prefix ending in "*"
  };
  const Case cases[] = {
      {"task_manager_get", {{"id", "task-x"}}, "task task-x not found"},
      {"task_manager_set_status", {{"id", id}, {"status", "sleeping"}}, "invalid status: sleeping"},
      {"task_manager_create", {{"new", {{"title", ""}, {"description", ""}, {"temporality", "one_off"},
                                        {"always_allow", false}}}}, "*"},
      {"task_manager_run_now", {{"id", "task-x"}}, "task task-x not found"},
      {"task_manager_run_finish", {{"runId", "run-x"}, {"outcome", {{"kind", "aborted"}}}}, "run run-x not found"},
      // The glue refuses a missing key or a wrong type before the command runs.
      {"task_manager_get", Json::object(), "invalid args `id` for command `task_manager_get`: *"},
      {"task_manager_list_runs", {{"id", id}, {"limit", -1}}, "invalid args `limit` for command *"},
  };
  for (const auto& c : cases) {
    std::string text = error(c.command, c.args);
    // The star is cut off and the rest compared as a prefix. A bare "*" leaves an empty prefix
    // that matches everything, so the check for non-empty text is what gives that case its
    // meaning.
    if (c.text.ends_with('*'))
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1)) && !text.empty()) << c.command << ": " << text;
    else
      EXPECT_EQ(text, c.text) << c.command;
  }
  // Checked once for the whole table: a single event from any of the refused calls fails it.
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(TaskCommandsTest, RunNowFiresThenAnnouncesAndItsGatesRefuseInWords) {
  Json task = create();
  const std::string id = task["id"];
  Json after = ok("task_manager_run_now", {{"id", id}});
  EXPECT_EQ(after["run_count"], task["run_count"].get<int>() + 1);
  // ASSERT rather than EXPECT, since the next line indexes records()[0] and relies on it being the
  // task-fire record.
  ASSERT_THAT(events(), ElementsAre("task-fire", "tasks-changed"));
  const std::string run_id = handle_->records()[0].payload["run_id"];
  EXPECT_EQ(handle_->records()[0].payload["task_id"], id);
  clear_events();

  // The run fired above has no outcome yet, and that alone blocks a second one; run_finish below
  // settles it.
  EXPECT_EQ(error("task_manager_run_now", {{"id", id}}),
            fmt::format("task {} already has a run in flight — one run at a time", id));
  // The run is at most moments old, so a minimum age of 0 has to take in a run fired within the
  // current second.
  EXPECT_EQ(ok("task_manager_unsettled_runs", {{"minAgeSeconds", 0}, {"maxAgeSeconds", 3600}})[0]["run_id"], run_id);
  EXPECT_THAT(events(), IsEmpty());

  Json outcome = {{"kind", "completed"}, {"class", "ok"}};
  // startedAt is set to kFrom, a value the clock would not supply, so the ledger check below
  // proves that the argument itself was stored.
  EXPECT_TRUE(ok("task_manager_run_finish", {{"runId", run_id}, {"outcome", outcome}, {"startedAt", kFrom}}).is_null());
  EXPECT_THAT(events(), ElementsAre("tasks-changed"));
  clear_events();
  EXPECT_EQ(error("task_manager_run_finish", {{"runId", run_id}, {"outcome", outcome}}),
            fmt::format("run {} already has an outcome (the ledger is append-only)", run_id));
  EXPECT_THAT(events(), IsEmpty());

  Json runs = ok("task_manager_list_runs", {{"id", id}});
  // Still one row: neither the refused second fire nor the refused second finish added to the
  // ledger.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["outcome_kind"], "completed");
  EXPECT_EQ(runs[0]["started_at"], kFrom);
  // A limit of 0 is valid and gives an empty list, whereas -1 is refused as a bad argument.
  EXPECT_EQ(ok("task_manager_list_runs", {{"id", id}, {"limit", 0}}).size(), 0u);

  // Each task fails one gate: this one has an agent but is paused, the next is active but has an
  // empty assignment list.
  const std::string paused = create()["id"];
  ok("task_manager_set_status", {{"id", paused}, {"status", "paused"}});
  const std::string lonely = create(R"("assignments":[])")["id"];
  clear_events();
  EXPECT_EQ(error("task_manager_run_now", {{"id", paused}}),
            fmt::format("task {} is paused — only an active task runs", paused));
  EXPECT_EQ(error("task_manager_run_now", {{"id", lonely}}),
            fmt::format("task {} has no assigned agent — nothing would execute the run", lonely));
  EXPECT_THAT(events(), IsEmpty());
  // The gate refuses before anything is recorded, so the paused task has no run.
  EXPECT_EQ(ok("task_manager_list_runs", {{"id", paused}}).size(), 0u);
}

TEST_F(TaskCommandsTest, RangeQueriesGiveEmptyListsForReversedOrExtremeBounds) {
  // One task waits to fire at kFrom; another has fired (a one-off keeps no next fire after it).
  create(fmt::format(R"("assignments":[{{"agentname":"ivra"}}],"next_fire_at":{})", kFrom));
  ok("task_manager_run_now", {{"id", create()["id"]}});
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string command;
    Json args;
    std::size_t rows;
  };
  // For the extreme ages, now − kMin is past the largest 64-bit value while now − kMax still fits.
  // The first pair therefore spans all times and finds the one unsettled run; with kMax at both
  // ends the window shrinks to an instant far before that run and finds none.
  const Case cases[] = {
      {"task_manager_list_in_range", {{"from", kFrom - 10}, {"to", kFrom + 10}}, 1},
      {"task_manager_list_in_range", {{"from", kFrom + 10}, {"to", kFrom - 10}}, 0},
      {"task_manager_list_in_range", {{"from", kFrom - 10}, {"to", kFrom + 10}, {"statuses", {"paused"}}}, 0},
      {"task_manager_runs_in_range", {{"from", 0}, {"to", kMax}}, 1},
      {"task_manager_runs_in_range", {{"from", kMax}, {"to", 0}}, 0},
      {"task_manager_unsettled_runs", {{"minAgeSeconds", 3600}, {"maxAgeSeconds", 0}}, 0},
      // now − age beyond the 64-bit range is clamped, not wrapped into a wrong window.
      {"task_manager_unsettled_runs", {{"minAgeSeconds", kMin}, {"maxAgeSeconds", kMax}}, 1},
      {"task_manager_unsettled_runs", {{"minAgeSeconds", kMax}, {"maxAgeSeconds", kMax}}, 0},
  };
  // Several cases share a command name, so the dumped arguments tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(ok(c.command, c.args).size(), c.rows) << c.command << " " << c.args.dump();
}

TEST_F(TaskCommandsTest, EventCommandsStampTheUserAndAnnounceEventsChanged) {
  // The request names no author; "user" is filled in on the way to the store.
  Json made = ok("event_create", {{"new", {{"title", "review"}, {"start_at", kFrom}, {"end_at", kFrom + 60}}}});
  EXPECT_EQ(made["created_by"], "user");
  EXPECT_THAT(events(), ElementsAre("events-changed"));
  clear_events();
  const std::string id = made["id"];

  EXPECT_EQ(ok("event_get", {{"id", id}})["title"], "review");
  Json updated = ok("event_update", {{"id", id}, {"patch", {{"title", "retro"}}}});
  EXPECT_EQ(updated["title"], "retro");
  EXPECT_EQ(updated["updated_by"], "user");
  // The patch held a title alone, so the start must come through unchanged.
  EXPECT_EQ(updated["start_at"], kFrom);
  EXPECT_TRUE(ok("event_delete", {{"id", id}}).is_null());
  EXPECT_TRUE(ok("event_delete", {{"id", "evt-unknown"}}).is_null());
  EXPECT_THAT(events(), ElementsAre("events-changed", "events-changed", "events-changed"));
  clear_events();

  struct Case {
    std::string command;
    Json args;
    std::string text;
  };
  // The first case asks for the event deleted above. The last ends one second before it starts,
  // the smallest breach of the order rule.
  const Case refusals[] = {
      {"event_get", {{"id", id}}, fmt::format("event {} not found", id)},
      {"event_create", {{"new", {{"title", ""}, {"start_at", kFrom}, {"end_at", kFrom}}}}, "event title must not be empty"},
      {"event_create", {{"new", {{"title", "x"}, {"start_at", kFrom}, {"end_at", kFrom - 1}}}},
       "event end_at must not be before start_at"},
  };
  for (const auto& c : refusals) EXPECT_EQ(error(c.command, c.args), c.text) << c.command;
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(TaskCommandsTest, OccurrenceCommandsEditTheSeriesAndRefuseAOneOff) {
  const Json series = weekly(kFrom - 20 * 7 * kDay);
  const std::string sid = series["id"];
  // The series starts 20 weeks before kFrom, so its occurrences lie 20, 19 and 18 weeks before it,
  // and this is the third.
  const std::int64_t third = kFrom - 18 * 7 * kDay;

  // Skipping an occurrence keeps the event and adds the occurrence's start to recurrence_exdates.
  Json skipped = ok("event_delete_occurrence", {{"id", sid}, {"occurrenceStart", third}});
  EXPECT_THAT(skipped["recurrence_exdates"], ElementsAre(third));
  EXPECT_EQ(skipped["updated_by"], "user");
  // An occurrence is named by its original start. Here the fourth, at third + 7 days, moves one
  // day later and keeps its 900 seconds; the update below takes the fifth, so the three edits
  // touch different occurrences.
  Json moved = ok("event_move_occurrence",
                  {{"id", sid}, {"occurrenceStart", third + 7 * kDay}, {"newStartAt", third + 8 * kDay},
                   {"newEndAt", third + 8 * kDay + 900}});
  EXPECT_FALSE(moved["recurrence_overrides"].is_null());
  ok("event_update_occurrence", {{"id", sid}, {"occurrenceStart", third + 14 * kDay}, {"patch", {{"title", "demo"}}}});
  EXPECT_THAT(events(), ElementsAre("events-changed", "events-changed", "events-changed"));
  clear_events();

  // `third` was already skipped above, yet the answer is about the reversed times.
  EXPECT_EQ(error("event_move_occurrence", {{"id", sid}, {"occurrenceStart", third}, {"newStartAt", third},
                                            {"newEndAt", third - 1}}),
            "event end_at must not be before start_at");

  const std::string oid = one_off(kFrom, kFrom + 60)["id"];
  struct Case {
    std::string command;
    Json args;
    std::string text;
  };
  // occurrenceStart equals the event's real start and the new times are in order, so the missing
  // recurrence is what gets refused.
  const Case refusals[] = {
      {"event_move_occurrence",
       {{"id", oid}, {"occurrenceStart", kFrom}, {"newStartAt", kFrom + 1}, {"newEndAt", kFrom + 2}},
       fmt::format("event {} is not recurring — patch it directly instead of moving an occurrence", oid)},
      {"event_update_occurrence",
       {{"id", oid}, {"occurrenceStart", kFrom}, {"patch", {{"title", "y"}}}},
       fmt::format("event {} is not recurring — patch it directly instead of overriding an occurrence", oid)},
      {"event_delete_occurrence",
       {{"id", oid}, {"occurrenceStart", kFrom}},
       fmt::format("event {} is not recurring — delete it directly instead of skipping an occurrence", oid)},
  };
  for (const auto& c : refusals) EXPECT_EQ(error(c.command, c.args), c.text) << c.command;
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(TaskCommandsTest, EventRangeKeepsSeriesThatBeganEarlierAndDropsEndedOneOffs) {
  // 200 days are 28 weeks and 4 days, so the nearest occurrences fall 4 days before kFrom and 3
  // days after it, both outside the one-day range. The series is listed all the same: the query
  // does not test single occurrences.
  const std::string series = weekly(kFrom - 200 * kDay)["id"];
  one_off(kFrom - 2 * kDay, kFrom - kDay);  // ended before the range
  const std::string inside = one_off(kFrom + 60, kFrom + 120)["id"];
  Json other = ok("event_create", {{"new", {{"title", "elsewhere"}, {"start_at", kFrom + 10}, {"end_at", kFrom + 20},
                                            {"workspace_id", "ws-2"}}}});

  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
  };
  // The order is by start, not by creation: `other` was made last but starts at kFrom + 10, ahead
  // of `inside` at kFrom + 60.
  EXPECT_THAT(ids(ok("event_list_in_range", {{"from", kFrom}, {"to", kFrom + kDay}})),
              ElementsAre(series, other["id"].get<std::string>(), inside));
  // The workspace filter also drops events that have no workspace, the series included.
  EXPECT_THAT(ids(ok("event_list_in_range", {{"from", kFrom}, {"to", kFrom + kDay}, {"workspaceId", "ws-2"}})),
              ElementsAre(other["id"].get<std::string>()));
}

TEST_F(TaskCommandsTest, WithoutADataDirectoryEveryCommandSaysSo) {
  quillmere::testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", (data_.root() / "gone").string());
  // HOME is redirected as well, so that a lookup by way of the home directory cannot find a real
  // data directory on the machine running the test.
  quillmere::testing::ScopedEnv no_home("HOME", (data_.root() / "gone").string());
  const Json task = {{"title", "t"}, {"description", ""}, {"temporality", "one_off"}, {"always_allow", false}};
  const Json event = {{"title", "e"}, {"start_at", 1}, {"end_at", 2}};
  // The requests are complete, so no argument error can come first, and the made-up ids "t" and
  // "e" show that the missing directory is reported ahead of an unknown id.
  const std::pair<std::string, Json> calls[] = {
      {"task_manager_list", Json::object()},
      {"task_manager_create", {{"new", task}}},
      {"task_manager_run_now", {{"id", "t"}}},
      {"task_manager_unsettled_runs", {{"minAgeSeconds", 0}, {"maxAgeSeconds", 1}}},
      {"event_create", {{"new", event}}},
      {"event_delete_occurrence", {{"id", "e"}, {"occurrenceStart", 1}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "QuillmereData directory not found.") << name;
  EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace quillmere::task_manager
