// The plugin frame (its description, the dispatch by name, the calling agent, the parameter
// readers) and the seven task tools against a real task database.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "task_plugin/params.h"

namespace quillmere::task_plugin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test calls a tool by name with its parameters as JSON text and checks the answer or the
// refusal, and some then read the store or the recorded events to see what the call left behind.
// SetUp gives ivra the execute scope, so refusals in most tests come from the arguments or the
// task's state, until a test rewrites the config. The two helpers splice raw JSON text, so a
// non-empty `extra` has to begin with a comma.
class TaskToolsTest : public testing::TaskPluginTest {
 protected:
  // An agent allowed to change tasks anywhere.
  void SetUp() override {
    // This override replaces the base set-up, so it has to be called by hand, before the config is
    // written.
    TaskPluginTest::SetUp();
    write_config("ivra", R"({"scope":"execute"})");
  }
  // A task assigned to ivra, created by the user.
  task_manager::Task assigned(const std::string& extra = "") {
    return make_task(R"({"title":"t","description":"","temporality":"one_off","always_allow":false,)"
                     R"("assignments":[{"agentname":"ivra"}])" + extra + "}");
  }
  // The id goes in without escaping; an `extra` of ,"status":"done" ends up as a second member of
  // the same object.
  std::string id_param(const task_manager::Task& t, const std::string& extra = "") {
    return R"({"task_id":")" + t.id + "\"" + extra + "}";
  }
};

TEST_F(TaskToolsTest, DescriptionListsElevenToolsWithTheirCategoriesAndLevels) {
  const plugins::PluginInfo info = plugin_info();
  EXPECT_EQ(info.id, "task-manager");
  EXPECT_EQ(info.name, "ThimraCalendar");
  EXPECT_EQ(info.version, "1.0.0");
  std::vector<std::string> rows;
  for (const auto& t : info.tools) {
    EXPECT_FALSE(t.requires_approval) << t.name;
    EXPECT_FALSE(t.takes_workspace_root) << t.name;
    rows.push_back(t.name + " " + std::string(plugins::category_name(t.category)) + " " + t.required_access);
  }
  // One string per tool lets a single matcher fix the order, the number of tools, the category and
  // the level together. Category and level are separate: the execute category mostly asks for
  // write, and task_run_now alone asks for execute.
  EXPECT_THAT(rows, ::testing::ElementsAre("task_list read read", "task_get read read", "task_create execute write",
                                           "task_update execute write", "task_assign execute write",
                                           "task_complete execute write", "task_run_now execute execute",
                                           "event_list read read", "event_create execute write",
                                           "event_update execute write", "event_delete execute write"));
}

TEST_F(TaskToolsTest, TheCallingAgentIsRequiredBeforeTheToolNameIsLookedAt) {
  const std::string agent_error = "the Task Manager tools require a calling agent — the call is refused.";
  // A known and an unknown name must give the same error; if the name were looked up first,
  // no_such_tool would be refused with a different text.
  for (const char* tool : {"task_list", "no_such_tool"}) {
    EXPECT_EQ(run(tool, "{}", std::nullopt).error(), agent_error) << tool;
    // An agent id of only a space and a tab counts as no agent at all.
    EXPECT_EQ(run(tool, "{}", " \t ").error(), agent_error) << tool;
  }
  // Tool names match by exact case, and the refusal repeats the name as it was given.
  EXPECT_EQ(refused("TASK_LIST"), "Unknown ThimraCalendar tool: TASK_LIST");
  // A padded agent id is the agent itself.
  EXPECT_TRUE(run("task_list", "{}", "  ivra "));
}

TEST_F(TaskToolsTest, ParameterReadersTellAbsentFromWrongKind) {
  // The value of `big` is 2^64 - 1, above the largest signed 64-bit number, so param_i64 has to
  // yield nothing instead of wrapping round to -1.
  const codec::Value p = *codec::parse(
      R"({"s":"  x  ","blank":"   ","n":5,"digits":"5","null":null,"big":18446744073709551615,"id":7})");
  EXPECT_EQ(param_str(p, "s"), "x");
  EXPECT_EQ(param_str(p, "blank"), std::nullopt);
  EXPECT_EQ(param_str(p, "n"), std::nullopt);
  EXPECT_EQ(param_i64(p, "n"), 5);
  EXPECT_EQ(param_i64(p, "digits"), std::nullopt);
  EXPECT_EQ(param_i64(p, "big"), std::nullopt);
  // The optional reader keeps three cases apart: an absent key is not given, null is given without
  // a value, and a number is given with one. An update relies on this to tell "leave it" from
  // "clear it".
  EXPECT_FALSE(param_opt_i64(p, "absent")->given);
  EXPECT_TRUE(param_opt_i64(p, "null")->given);
  EXPECT_EQ(param_opt_i64(p, "null")->value, std::nullopt);
  EXPECT_EQ(param_opt_i64(p, "n")->value, 5);
  // A wrong kind is an error here, where param_i64 above returns nothing for the same key.
  EXPECT_EQ(param_opt_i64(p, "digits").error(), R"(invalid 'digits': expected a number (or null to clear), got "5")");
  EXPECT_EQ(param_task_id(p, "task_get").error(), "task_get requires 'task_id'");
  // A numeric id is not turned into text, so the whole call answers as if the id were missing.
  EXPECT_EQ(refused("task_get", R"({"task_id":7})"), "task_get requires 'task_id'");
}

TEST_F(TaskToolsTest, CreateIsCeilingGuardedAndNeedsWrite) {
  // The title is trimmed, and a description of the wrong kind becomes empty text without the call
  // being refused.
  codec::Value made = ok("task_create", R"({"title":" Water plants ","temporality":"recurrent",
      "interval_seconds":3600,"description":42})");
  const codec::Value& task = *made.find("task");
  EXPECT_EQ(task.find("title")->as_string(), "Water plants");
  EXPECT_EQ(task.find("description")->as_string(), "");
  // The call names no ceiling, so 10 fires per window of 86400 seconds (24 hours) are the
  // defaults.
  EXPECT_EQ(task.find("ceiling")->as_uint(), 10u);
  EXPECT_EQ(task.find("ceiling_window_seconds")->as_uint(), 86400u);
  EXPECT_THAT(made.find("note")->as_string(), StartsWith("created with the ceiling ON"));

  EXPECT_EQ(refused("task_create", R"({"title":"   ","temporality":"one_off"})"),
            "task_create requires a non-empty 'title'");
  EXPECT_EQ(refused("task_create", R"({"title":"x"})"),
            "task_create requires 'temporality' (\"one_off\" or \"recurrent\")");
  // The store judges the temporality.
  EXPECT_THAT(refused("task_create", R"({"title":"x","temporality":"recurrent"})"),
              HasSubstr("requires interval_seconds"));

  // Writing an empty config takes away the scope from SetUp, which leaves ivra with read, one
  // level short of what creating needs.
  write_config("ivra", "{}");
  EXPECT_EQ(refused("task_create", R"({"title":"x","temporality":"one_off"})"),
            "task denied: 'task_create' requires the 'write' access level; 'ivra' holds 'read' — the user can raise "
            "it in the ThimraCalendar plugin settings");
}

TEST_F(TaskToolsTest, UpdatePatchesOnlyWhatItIsGivenAndPointsToTheRightTool) {
  // The known fire time is what the refused updates below are checked against.
  const auto task = assigned(R"(,"next_fire_at":2000000000)");
  EXPECT_EQ(refused("task_update", id_param(task, R"(,"status":"done")")),
            "task denied: 'status' does not ride task_update — use task_complete.");
  EXPECT_EQ(refused("task_update", id_param(task, R"(,"assignments":[])")),
            "task denied: 'assignments' does not ride task_update — use task_assign.");
  // The text differs from the stored time by one, so if it were converted and saved, the next
  // check would see 2000000001.
  EXPECT_EQ(refused("task_update", id_param(task, R"(,"next_fire_at":"2000000001")")),
            R"(invalid 'next_fire_at': expected a number (or null to clear), got "2000000001")");
  EXPECT_EQ(stored_task(task.id).next_fire_at, 2000000000);

  // Null clears the fire time, while the title, which is not in the call, keeps its stored value.
  codec::Value patched = ok("task_update", id_param(task, R"(,"next_fire_at":null,"description":"")"));
  EXPECT_TRUE(patched.find("task")->find("next_fire_at")->is_null());
  EXPECT_EQ(stored_task(task.id).title, "t");
  EXPECT_EQ(refused("task_update", R"({"task_id":"task-missing"})"), "task task-missing not found");
}

TEST_F(TaskToolsTest, AssignReplacesTheListWithinItsBounds) {
  const auto task = assigned();
  // For n = 2 this gives agents a0 and a1, and for n = 0 an empty list; the comma goes before each
  // entry but the first.
  auto list_of = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"agentname":"a)") + std::to_string(i) + R"(","role":"r"})";
    return out + "]";
  };
  EXPECT_EQ(refused("task_assign", id_param(task)),
            R"(task_assign requires 'assignments' (a list of {"agentname", "role"} objects))");
  EXPECT_THAT(refused("task_assign", id_param(task, R"(,"assignments":[{"role":"r"}])")),
              StartsWith("invalid assignments payload: "));
  EXPECT_THAT(refused("task_assign", id_param(task, R"(,"assignments":[])")), HasSubstr("refuses an empty list"));
  EXPECT_EQ(refused("task_assign", id_param(task, R"(,"assignments":)" + list_of(33))),
            "task denied: 33 agents on ONE task would drown the chat — the sane cap is 32");
  // After four refusals the task still has the one assignment it was created with.
  EXPECT_EQ(stored_task(task.id).assignments.size(), 1u);
  // Exactly 32 is still accepted, and the result is 32 and not 33 because ivra's old entry is
  // replaced, not added to.
  EXPECT_EQ(ok("task_assign", id_param(task, R"(,"assignments":)" + list_of(32))).find("task")->find("assignments")->as_array().size(), 32u);
}

TEST_F(TaskToolsTest, GetShowsTenRunsAndCompleteStopsTheTask) {
  const auto task = assigned();
  // Twelve runs, two more than task_get shows, start at 1000 to 1011, and each is finished before
  // the next starts. The first failure is returned from the callback and ends the loop.
  with_store([&](task_manager::TaskManagerStore& s) -> Status {
    for (int i = 0; i < 12; ++i) {
      auto run = s.run_start(task.id, 1000 + i);
      if (!run) return fail(run.error());
      if (auto st = s.run_finish(run->id, security::RunCompleted{"success"}, std::nullopt); !st) return st;
    }
    return {};
  });
  EXPECT_EQ(ok("task_get", id_param(task)).find("recent_runs")->as_array().size(), 10u);
  EXPECT_EQ(ok("task_complete", id_param(task)).find("task")->find("status")->as_string(), "done");
}

TEST_F(TaskToolsTest, RunNowFiresThroughTheSchedulersGatesOnce) {
  const auto task = assigned();
  codec::Value fired = ok("task_run_now", id_param(task));
  EXPECT_TRUE(fired.find("fired")->as_bool());
  EXPECT_EQ(fired.find("task_id")->as_string(), task.id);
  EXPECT_TRUE(fired.find("session_id")->is_null());
  // This stops the test if nothing was recorded, since the lines below index the first record.
  ASSERT_EQ(handle_->records().size(), 1u);
  EXPECT_EQ(handle_->records()[0].event, "task-fire");
  // The event and the tool's answer must name the same run.
  EXPECT_EQ(handle_->records()[0].payload["run_id"], fired.find("run_id")->as_string());

  // Nothing has finished the first run, so the second call is refused, and the unchanged record
  // count shows that it sent no event.
  EXPECT_EQ(refused("task_run_now", id_param(task)),
            "task " + task.id + " already has a run in flight — one run at a time");
  EXPECT_EQ(handle_->records().size(), 1u);
}

}  // namespace
}  // namespace quillmere::task_plugin
