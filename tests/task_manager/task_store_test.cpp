// Task records, requests and operations, and the run ledger, on a real sealed task database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "fixture.h"

namespace quillmere::task_manager {
namespace {

using testing::TaskStoreTest;
using ::testing::HasSubstr;

// Only the four required fields, with blanks around the title so that creation can be seen to trim
// it.
constexpr std::string_view kMinimal = R"({"title":"  Water the plants ","description":"d","temporality":"one_off","always_allow":false})";

// Text that is not JSON and JSON that does not fit the request fail at different steps, but both
// come back as the error of the same Result.
Result<NewTask> new_task(std::string_view json) {
  auto value = codec::parse(json);
  if (!value) return fail(value.error());
  return codec::decode<NewTask>(*value);
}

// The parse is dereferenced unchecked, so the text has to be valid JSON; only a misfit with the
// patch comes back as an error.
Result<TaskPatch> patch(std::string_view json) { return codec::decode<TaskPatch>(*codec::parse(json)); }

TEST(TaskRequestTest, ReadingNamesTheFirstProblem) {
  struct Case {
    std::string_view json;
    std::string_view error;  // empty: reads
  };
  // Missing fields are named one at a time: {} names title, and once title is there description is
  // named. 9223372036854775808 is one more than the largest 64-bit signed value, so it is refused
  // instead of wrapping. A request may also be an array by position: ten elements end before a
  // required field and are refused, while eleven read, with the remaining six left to their
  // defaults.
  const Case cases[] = {
      {"{}", "missing field `title`"},
      {R"({"title":"t"})", "missing field `description`"},
      {R"({"title":"t","description":"","temporality":"one_off"})", "missing field `always_allow`"},
      {R"({"title":"t","description":"","temporality":"one_off","always_allow":false,"assignments":null})",
       "invalid type: null, expected a sequence"},
      {R"({"title":"t","description":"","temporality":"one_off","always_allow":false,"retry_max":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"title":"t","description":"","temporality":"one_off","always_allow":false,"retry_max":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["t","",null,"one_off",null,null,null,null,false,null])", "invalid length 10, expected struct NewTask with 17 elements"},
      {R"(["t","",null,"one_off",null,null,null,null,false,null,null])", ""},
      {R"("text")", "invalid type: string \"text\", expected struct NewTask"},
      {R"({"title":"t","description":"","temporality":"one_off","always_allow":false,"status":"done","ceiling":null})", ""},
  };
  for (const Case& c : cases) {
    auto read = new_task(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.json << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
  auto minimal = new_task(kMinimal);
  ASSERT_TRUE(minimal);
  // A ceiling that was not given stays unset in the request, and its default is filled in when the
  // task is created. open_tab_on_fire already has its default after reading.
  EXPECT_FALSE(minimal->ceiling.has_value());
  EXPECT_TRUE(minimal->open_tab_on_fire);
}

TEST(TaskRequestTest, PatchFieldsHaveThreeStates) {
  auto p = patch(R"({"workspace_id":null,"temporality":null,"assignments":null,"title":"x"})");
  ASSERT_TRUE(p) << p.error();
  // The flag tells a key that is absent from one that is null: given without a value asks for the
  // field to be cleared, not given leaves it as it is.
  EXPECT_TRUE(p->workspace_id.given);
  EXPECT_FALSE(p->workspace_id.value.has_value());
  // temporality has no such flag, so null reads like an absent key and cannot clear the field.
  EXPECT_FALSE(p->temporality.has_value());
  EXPECT_TRUE(p->assignments.given);
  EXPECT_FALSE(p->ceiling.given);
  // A patch without keys equals a default-built one, so nothing in it is marked as given.
  EXPECT_EQ(*patch("{}"), TaskPatch{});
  // These fields refuse null outright, where temporality quietly ignores it.
  for (std::string_view field : {"title", "description", "always_allow", "retry_policy", "retry_max", "open_tab_on_fire"}) {
    EXPECT_FALSE(patch(fmt::format(R"({{"{}":null}})", field))) << field;
  }
}

TEST(TaskRecordTest, StoredPoliciesAndAssignmentsThatDoNotReadAreDropped) {
  // A role that is left out reads as empty, but a role of null does not read, and then the whole
  // list is dropped, not just that entry.
  EXPECT_EQ(parse_stored_assignments(R"([{"agentname":"a"}])"), (std::vector<TaskAssignment>{{"a", ""}}));
  EXPECT_TRUE(parse_stored_assignments(R"([{"agentname":"a","role":null}])").empty());
  EXPECT_TRUE(parse_stored_assignments("not json").empty());
  // An assignment may also be an array by position. The name is required and the role is not, so
  // one element reads, while none or three are refused.
  EXPECT_EQ(codec::decode_text<std::vector<TaskAssignment>>(R"([["a"]])")->front().role, "");
  EXPECT_FALSE(codec::decode_text<TaskAssignment>("[]"));
  EXPECT_FALSE(codec::decode_text<TaskAssignment>(R"(["a","b","c"])"));
  // An empty object takes all the defaults, and writing it back spells out every member in a fixed
  // order.
  EXPECT_EQ(codec::write_compact(*codec::decode_text<NotifyPolicy>("{}")),
            R"({"on_fire":true,"on_failure":true,"on_completion":true,"on_action_needed":false,"reminder_before_seconds":null,"sound":"inherit"})");
  // One unknown word spoils the whole policy; the other members are not kept. A repeated key is
  // refused too, instead of letting the last one win.
  EXPECT_FALSE(codec::decode_text<NotifyPolicy>(R"({"sound":"loud"})"));
  EXPECT_FALSE(codec::decode_text<NotifyPolicy>(R"({"on_fire":true,"on_fire":false})"));
  // By position the first element is on_fire, and the members after it keep their defaults.
  EXPECT_FALSE(codec::decode_text<NotifyPolicy>("[false]")->on_fire);
}

TEST(TaskRecordTest, ChecksRefuseInWords) {
  // One character above the cap of 2000.
  const std::string long_role(2001, 'r');
  std::string multibyte_role;
  // Each of these letters takes two bytes in UTF-8, so the role has 2000 characters in 4000 bytes.
  // That it passes shows the cap counts characters, not bytes.
  for (int i = 0; i < 2000; ++i) multibyte_role += "é";
  EXPECT_TRUE(validate_assignments({{" a ", multibyte_role}}));
  EXPECT_EQ(validate_assignments({{"  ", ""}}).error(), "assignment agentname must be a non-empty name");
  // Both entries are faulty, and the message is about the first one: the list is checked in order
  // and stops at the first problem.
  EXPECT_EQ(validate_assignments({{"a", long_role}, {" ", ""}}).error(), "assignment role exceeds the 2000-character cap");
  // An empty string is not taken for NULL, and the words are compared with their case, so "Read"
  // is refused as well.
  EXPECT_EQ(validate_access_scope(std::string("")).error(), "invalid access_scope '' (NULL, read, write or execute)");
  EXPECT_FALSE(validate_access_scope(std::string("Read")));
  EXPECT_TRUE(validate_access_scope(std::nullopt));
  EXPECT_EQ(validate_missed_fire_policy(std::string("Run_On_Reopen")).error(),
            "invalid missed_fire_policy 'Run_On_Reopen' (NULL, run_on_reopen or only_if_on_time)");
  // The result has two layers: an unknown word is an error, while no word at all succeeds and
  // yields an empty optional.
  EXPECT_FALSE(parse_sound_policy(std::string("ON")));
  EXPECT_FALSE(parse_sound_policy(std::nullopt)->has_value());
}

TEST_F(TaskStoreTest, ANewTaskTakesItsDefaultsAndReadsBackWhole) {
  const Task t = make_task(std::string(kMinimal));
  EXPECT_TRUE(t.id.starts_with("task-"));
  EXPECT_EQ(t.title, "Water the plants");
  EXPECT_EQ(t.status, "active");
  // With nothing given, a task may run ten times in a window of 86400 seconds, which is one day.
  EXPECT_EQ(t.ceiling, 10);
  EXPECT_EQ(t.ceiling_window_seconds, 86400);
  EXPECT_EQ(t.retry_policy, "fixed");
  EXPECT_EQ(t.retry_max, 1);
  EXPECT_EQ(t.created_at, t.updated_at);
  EXPECT_EQ(t.run_count, 0u);
  EXPECT_EQ(t.last_outcome_kind, std::nullopt);
  // The checks on the text pin the order of the members, which a comparison of parsed objects
  // would not notice.
  const std::string text = codec::write_compact(t);
  EXPECT_TRUE(text.starts_with(R"({"id":")"));
  EXPECT_THAT(text, HasSubstr(R"("assignments":[],"access_scope":null)"));
  EXPECT_THAT(text, HasSubstr(R"("notify_policy":null,"open_tab_on_fire":true)"));
  // Two more members than the 22 columns the schema test counts in tasks, so a record is not a
  // plain copy of its row.
  EXPECT_EQ(codec::to_value(t).as_object().size(), 24u);

  // A ceiling given with no value (only code builds that) means none, and no window either.
  NewTask uncapped = *new_task(kMinimal);
  // The field is an optional within an optional. Assigning std::nullopt would empty the outer one,
  // which means not given and brings back the default of 10; the typed empty value sets the outer
  // one and leaves the inner one empty.
  uncapped.ceiling = std::optional<std::int64_t>{};
  uncapped.ceiling_window_seconds = 3600;
  auto u = with_store([&](TaskManagerStore& s) { return s.create_task(uncapped); });
  EXPECT_EQ(u->ceiling, std::nullopt);
  EXPECT_EQ(u->ceiling_window_seconds, std::nullopt);
}

TEST_F(TaskStoreTest, CreateAndPatchRefuseBadValuesBeforeTheyWrite) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::string base = R"("description":"","always_allow":false)";
  // An interval and the recurrent temporality go together: each is refused without the other. A
  // blank workspace id is refused instead of being read as none, and 59 lies just below the floor
  // of 60 seconds.
  const Case cases[] = {
      {R"({"title":"  ","temporality":"one_off",)" + base + "}", "task title must not be empty"},
      {R"({"title":"t","temporality":"sometimes",)" + base + "}", "invalid temporality: sometimes"},
      {R"({"title":"t","temporality":"recurrent",)" + base + "}", "a recurrent task requires interval_seconds"},
      // A period of 0 would fire on every pass and the task could not even be paused.
      {R"({"title":"t","temporality":"recurrent","interval_seconds":0,)" + base + "}",
       "a recurrent task requires a positive interval_seconds"},
      {R"({"title":"t","temporality":"one_off","interval_seconds":60,)" + base + "}",
       "a one_off task must not carry interval_seconds"},
      {R"({"title":"t","temporality":"one_off","workspace_id":" ",)" + base + "}",
       "workspace_id must be NULL (workspace-less) or a non-empty id; an empty string is not a workspace"},
      {R"({"title":"t","temporality":"one_off","stale_after_seconds":59,)" + base + "}",
       "invalid stale_after_seconds: 59 (the floor is 60 — a shorter window is a typo)"},
      {R"({"title":"t","temporality":"one_off","retry_policy":"often",)" + base + "}", "invalid retry_policy: often"},
  };
  for (const Case& c : cases) {
    // Each request here reads without error, which the dereference relies on, so the refusal comes
    // from create_task and not from the decoding.
    auto created = with_store([&](TaskManagerStore& s) { return s.create_task(*new_task(c.json)); });
    ASSERT_FALSE(created) << c.json;
    EXPECT_EQ(created.error(), c.error);
  }
  // None of the refused requests may have left a row behind.
  auto none = with_store([](TaskManagerStore& s) { return s.list_tasks(std::nullopt, std::nullopt, std::nullopt); });
  EXPECT_TRUE(none->empty());

  // The stored task repeats every 60 seconds, and the patches below are judged against that.
  const Task t = make_task(R"({"title":"t","temporality":"recurrent","interval_seconds":60,)" + base + "}");
  // A patch is checked together with what is stored: temporality one_off alone is refused because
  // the interval of 60 would remain. The patches with two faults pin the order of the checks:
  // workspace before temporality, temporality before title, title before retry policy.
  const Case patches[] = {
      {R"({"workspace_id":"","temporality":"bad"})", "workspace_id must be NULL (workspace-less) or a non-empty id; an empty string is not a workspace"},
      {R"({"temporality":"bad","title":" "})", "invalid temporality: bad"},
      {R"({"interval_seconds":0})", "a recurrent task requires a positive interval_seconds"},
      {R"({"temporality":"one_off"})", "a one_off task must not carry an interval_seconds"},
      {R"({"title":" ","retry_policy":"x"})", "task title must not be empty"},
      {R"({"stale_after_seconds":10})", "invalid stale_after_seconds: 10 (the floor is 60 — a shorter window is a typo)"},
  };
  for (const Case& c : patches) {
    auto patched = with_store([&](TaskManagerStore& s) { return s.patch_task(t.id, *patch(c.json)); });
    ASSERT_FALSE(patched) << c.json;
    EXPECT_EQ(patched.error(), c.error);
  }
  auto unknown = with_store([](TaskManagerStore& s) { return s.patch_task("task-0", TaskPatch{}); });
  EXPECT_EQ(unknown.error(), "task task-0 not found");
}

TEST_F(TaskStoreTest, APatchChangesWhatItGivesAndClearsWhatItNulls) {
  const Task t = make_task(
      R"({"title":"t","description":"","temporality":"recurrent","interval_seconds":60,"always_allow":false,
          "workspace_id":"w","next_fire_at":100,"assignments":[{"agentname":"a"}]})");
  // The change to one_off passes here because the same patch clears the interval; the previous
  // test shows it refused without that. Null for assignments leaves an empty list, and the new
  // title is trimmed as at creation.
  auto p = with_store([&](TaskManagerStore& s) {
    return s.patch_task(t.id, *patch(R"({"temporality":"one_off","interval_seconds":null,"workspace_id":null,
                                         "assignments":null,"title":" New "})"));
  });
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->temporality, "one_off");
  EXPECT_EQ(p->interval_seconds, std::nullopt);
  EXPECT_EQ(p->workspace_id, std::nullopt);
  EXPECT_TRUE(p->assignments.empty());
  EXPECT_EQ(p->title, "New");
  EXPECT_EQ(p->next_fire_at, 100);  // a patch computes no fire time

  auto done = with_store([&](TaskManagerStore& s) { return s.set_status(t.id, "done"); });
  EXPECT_EQ(done->status, "done");
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.set_status(t.id, "finished"); }).error(), "invalid status: finished");
  // An unknown id gets a message of its own here, not the "not found" of patch_task.
  auto session = with_store([](TaskManagerStore& s) { return s.set_session("task-0", std::string("s")); });
  EXPECT_EQ(session.error(), "task vanished after session set");
}

TEST_F(TaskStoreTest, SelectionsFilterAndOrderByTheirBounds) {
  const std::string base = R"("description":"","temporality":"one_off","always_allow":false)";
  const Task a = make_task(R"({"title":"a","next_fire_at":100,"workspace_id":"w1",)" + base + "}");
  const Task b = make_task(R"({"title":"b","next_fire_at":50,"notify_policy":{"reminder_before_seconds":60},)" + base + "}");
  const Task c = make_task(R"({"title":"c","next_fire_at":200,"notify_policy":{},)" + base + "}");
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.set_status(c.id, "paused"); }));

  // The bound is inclusive: at 100 the task due at 100 counts. The earliest fire comes first, so b
  // at 50 precedes a, though a was made first.
  auto due = with_store([](TaskManagerStore& s) { return s.due_tasks(100); });
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ((*due)[0].id, b.id);
  EXPECT_EQ((*due)[1].id, a.id);
  // Both ends belong to the range, since b lies at 50 and c at 200. The paused c is there because
  // its status is among those asked for.
  auto range = with_store([](TaskManagerStore& s) {
    return s.list_in_range(50, 200, std::vector<std::string>{"active", "paused"});
  });
  EXPECT_EQ(range->size(), 3u);
  auto reminders = with_store([](TaskManagerStore& s) { return s.tasks_with_reminders_in_horizon(50, 86400); });
  EXPECT_TRUE(reminders->empty());  // b is due exactly at now (excluded), c is paused
  // Now is 49 and the horizon 1, so the range ends at 50 and still takes in b. The upper end is
  // inclusive, while now itself is not.
  auto ahead = with_store([](TaskManagerStore& s) { return s.tasks_with_reminders_in_horizon(49, 1); });
  ASSERT_EQ(ahead->size(), 1u);
  EXPECT_EQ((*ahead)[0].id, b.id);
  auto in_w1 = with_store([](TaskManagerStore& s) { return s.list_tasks(std::nullopt, std::string("w1"), std::nullopt); });
  ASSERT_EQ(in_w1->size(), 1u);

  // Visibility: by assignment always; otherwise only with configured access.
  Task assigned = a;
  assigned.assignments = {{"ivra", ""}};
  // The assignment is enough by itself, with no workspaces and the flag off. Without it the flag
  // has to be on, and the task's workspace has to be in the list: w1 passes with w1 and not with
  // w2. Task b has no workspace, so an empty list does not keep it out.
  EXPECT_TRUE(task_visible_to(assigned, "ivra", {}, false));
  EXPECT_FALSE(task_visible_to(a, "ivra", {}, false));
  EXPECT_TRUE(task_visible_to(a, "ivra", {"w1"}, true));
  EXPECT_FALSE(task_visible_to(a, "ivra", {"w2"}, true));
  EXPECT_TRUE(task_visible_to(b, "ivra", {}, true));
}

TEST_F(TaskStoreTest, ExpiryRecordsTheMissedFireAndDeletionTakesTheRuns) {
  const Task t = make_task(R"({"title":"t","description":"","temporality":"recurrent","interval_seconds":60,
                              "always_allow":false,"next_fire_at":500})");
  // Though the task is recurrent, no further fire is worked out: next_fire_at is cleared, while
  // the status stays active. The missed fire does count in run_count, and its row carries the
  // missed time of 500 as fired_at.
  auto expired = with_store([&](TaskManagerStore& s) { return s.expire_task(t.id, 500); });
  ASSERT_TRUE(expired) << expired.error();
  EXPECT_EQ(expired->next_fire_at, std::nullopt);
  EXPECT_EQ(expired->status, "active");
  EXPECT_EQ(expired->run_count, 1u);
  EXPECT_EQ(expired->last_outcome_kind, "expired");
  auto runs = with_store([&](TaskManagerStore& s) { return s.list_runs(t.id, 10); });
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].outcome_class, "missed_fire");
  EXPECT_EQ((*runs)[0].fired_at, 500);
  // A result of 0 from rfind with position 0 means that the message starts with this text;
  // whatever follows it is left open.
  EXPECT_EQ(with_store([](TaskManagerStore& s) { return s.expire_task("task-0", 1); }).error().rfind(
                "Failed to land the expiry row for task-0", 0),
            0u);

  // The runs have to go with their task. Asking for the runs of a deleted task gives an empty
  // list, not an error.
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.delete_task(t.id); }));
  EXPECT_FALSE(with_store([&](TaskManagerStore& s) { return s.get_task(t.id); })->has_value());
  EXPECT_TRUE(with_store([&](TaskManagerStore& s) { return s.list_runs(t.id, 10); })->empty());
}

TEST_F(TaskStoreTest, TheLedgerSettlesARunOnceAndCountsItsWindow) {
  const Task t = make_task(std::string(kMinimal));
  // A new run has no outcome, and that is what in flight means. The task's last outcome stays
  // empty meanwhile, so a run shows there only once it is settled.
  auto run = with_store([&](TaskManagerStore& s) { return s.run_start(t.id, 1000); });
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->id.starts_with("run-"));
  EXPECT_EQ(run->outcome_kind, std::nullopt);
  EXPECT_TRUE(*with_store([&](TaskManagerStore& s) { return s.has_in_flight_run(t.id); }));
  EXPECT_EQ(with_store([&](TaskManagerStore& s) { return s.get_task(t.id); })->value().last_outcome_kind, std::nullopt);

  auto outcome = codec::decode<RunOutcome>(*codec::parse(R"({"kind":"failed","class":"tool","reason":"boom"})"));
  ASSERT_TRUE(outcome) << outcome.error();
  // The start time is stored as handed in, even though 990 lies before the fire at 1000.
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.run_finish(run->id, *outcome, 990); }));
  auto settled = with_store([&](TaskManagerStore& s) { return s.get_run(run->id); });
  EXPECT_EQ((*settled)->outcome_kind, "failed");
  EXPECT_EQ((*settled)->outcome_reason, "boom");
  EXPECT_EQ((*settled)->started_at, 990);
  // A second outcome is refused, so the first one stands. The message differs from that for a run
  // that does not exist.
  auto again = with_store([&](TaskManagerStore& s) { return s.run_finish(run->id, RunAborted{}, std::nullopt); });
  EXPECT_EQ(again.error(), fmt::format("run {} already has an outcome (the ledger is append-only)", run->id));
  EXPECT_EQ(with_store([](TaskManagerStore& s) { return s.run_finish("run-1", RunAborted{}, std::nullopt); }).error(),
            "run run-1 not found");
  // The kind alone does not make an outcome: neither of these two reads without more beside it.
  EXPECT_FALSE(codec::decode<RunOutcome>(*codec::parse(R"({"kind":"completed"})")));
  EXPECT_FALSE(codec::decode<RunOutcome>(*codec::parse(R"({"kind":"skipped"})")));

  // The window counts runs fired after now - window, in flight or settled, never expired ones.
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.run_start(t.id, 2000 - 100); }));
  // The run fired at 1900 is still open, yet run_start opens this one as well. It does not enforce
  // one run at a time; the caller has to check has_in_flight_run first.
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.run_start(t.id, 2000 - 99); }));
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.expire_task(t.id, 1950); }));
  // Now 2000 less the window of 100 is 1900, and only later fires count. That leaves out the runs
  // of 1000 and 1900, and the row at 1950 is an expiry, so the run of 1901 is the one counted.
  EXPECT_EQ(*with_store([&](TaskManagerStore& s) { return s.runs_in_window(t.id, 100, 2000); }), 1u);

  // Both ends are inclusive: the fires at 1000, 1900 and 1901 are in, and the expiry at 1950 is
  // outside.
  auto range = with_store([](TaskManagerStore& s) { return s.runs_in_range(1000, 1901); });
  ASSERT_EQ(range->size(), 3u);
  EXPECT_EQ((*range)[0].outcome_kind, "failed");
  // This listing spells out a run without an outcome as "in_flight", where get_run leaves the
  // field empty.
  EXPECT_EQ((*range)[1].outcome_kind, "in_flight");
  // The runs of 1900 and 1901 are the ones still open; the run of 1000 has failed, and an expiry
  // row is written with its outcome. They are not marked late, unlike a run that
  // take_orphaned_runs hands out.
  auto unsettled = with_store([](TaskManagerStore& s) { return s.unsettled_runs(2000, 60, 100); });
  ASSERT_EQ(unsettled->size(), 2u);
  EXPECT_FALSE((*unsettled)[0].late);
  EXPECT_EQ(codec::to_value((*unsettled)[0]).as_object().size(), 9u);
}

}  // namespace
}  // namespace quillmere::task_manager
