// Each agent's task access: the file and what a torn one does, the two commands that edit it,
// the level and visibility gates as the tools meet them.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "fixture.h"
#include "fsio/fault.h"
#include "support/command_driver.h"

namespace quillmere::task_plugin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks one access file per agent from two sides: the commands that read and save it, driven
// through table_, and the agent tools that consult it on a call. Tests either plant the file raw
// with write_config or save it by command, then compare what load, the commands and the tools make
// of it. Both base classes have an ok(), so calls to it here name their base: CommandDriver::ok
// sends a command, TaskPluginTest::ok runs a tool as an agent.
class AccessTest : public testing::TaskPluginTest, protected quillmere::testing::CommandDriver {
 protected:
  // The base runs first because it unlocks the vault. The registration scope is a named local so
  // that it is still alive while register_commands fills table_.
  void SetUp() override {
    TaskPluginTest::SetUp();
    app::ModuleRegistration scope(table_, "task_plugin", {25});
    register_commands(table_);
  }
};

// Three states must stay apart. No file gives a default-constructed config, `{}` gives the read
// level with events on and configured set, and unparsable text gives an error instead of a config.
TEST_F(AccessTest, LoadTellsAMissingFileFromAnEmptyOneAndReportsADamagedOne) {
  auto missing = load(located(), "ivra");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, TaskManagerConfig{});

  write_config("ivra", "{}");
  auto empty = load(located(), "ivra");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->scope, AccessScope::kRead);
  EXPECT_TRUE(empty->per_workspace.empty());
  EXPECT_TRUE(empty->events_enabled);
  EXPECT_TRUE(empty->configured);

  // A write cut short leaves half an object: reported, never taken for the defaults (which would
  // silently drop the agent's grants, and make the global tasks invisible or the other way).
  write_config("ivra", R"({"scope": "execute", "per_wor)");
  auto torn = load(located(), "ivra");
  ASSERT_FALSE(torn);
  EXPECT_THAT(torn.error(), HasSubstr("the task access settings of 'ivra' cannot be read"));
  EXPECT_THAT(torn.error(), HasSubstr("TASK_MANAGER_INSTRUCTIONS.json"));
  // The tools refuse with the same words rather than run with guessed access.
  EXPECT_EQ(refused("task_list"), torn.error());
  EXPECT_EQ(error("task_manager_get_agent_config", {{"agentname", "ivra"}}), torn.error());
}

// The answer is compared as parsed JSON, so its key order does not matter. The file is compared as
// text, which pins the order scope, per_workspace, events_enabled, the two-space indent and the
// absence of a final newline.
TEST_F(AccessTest, SaveFillsDefaultsWritesOrderedKeysAndAnswersWhatWasStored) {
  Json answer = CommandDriver::ok("task_manager_save_agent_config", {{"agentname", "ivra"}, {"config", {{"scope", "write"}}}});
  EXPECT_EQ(answer, Json::parse(R"({"events_enabled":true,"per_workspace":{},"scope":"write"})"));
  EXPECT_EQ(quillmere::testing::read_file(config_path(located(), "ivra")),
            "{\n  \"scope\": \"write\",\n  \"per_workspace\": {},\n  \"events_enabled\": true\n}");
  EXPECT_EQ(CommandDriver::ok("task_manager_get_agent_config", {{"agentname", "ivra"}}), answer);

  // A level outside the known set fails the command instead of falling back to a default.
  EXPECT_THAT(error("task_manager_save_agent_config", {{"agentname", "ivra"}, {"config", {{"scope", "admin"}}}}),
              HasSubstr("unknown variant `admin`"));
  // The agent name becomes a folder under agents, so a name such as `../x` would step out of it
  // and has to be refused.
  EXPECT_THAT(error("task_manager_get_agent_config", {{"agentname", "../x"}}), HasSubstr("Invalid agent reference"));
}

// The save is broken at three stages, and after each one the old bytes must still be there. The
// attempted level, read, differs from the stored execute, so a write that got through would show
// both in the byte comparison and in the final load.
TEST_F(AccessTest, AFailedSaveLeavesThePreviousFileWhole) {
  CommandDriver::ok("task_manager_save_agent_config", {{"agentname", "ivra"}, {"config", {{"scope", "execute"}}}});
  const std::string before = quillmere::testing::read_file(config_path(located(), "ivra"));
  for (fsio::FaultPoint point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync,
                                 fsio::FaultPoint::kBeforeRename}) {
    // The fault object lives for one turn of the loop, so each stage is tried by itself. The path
    // filter keeps it to the access file.
    fsio::ScopedFault fault({.point = point, .path_contains = "TASK_MANAGER_INSTRUCTIONS"});
    EXPECT_THAT(error("task_manager_save_agent_config", {{"agentname", "ivra"}, {"config", {{"scope", "read"}}}}),
                HasSubstr("Failed to write the config"));
    EXPECT_EQ(quillmere::testing::read_file(config_path(located(), "ivra")), before);
  }
  EXPECT_EQ(load(located(), "ivra")->scope, AccessScope::kExecute);
}

TEST_F(AccessTest, LinksOnTheWayToTheFileAreRefusedNotFollowed) {
  const std::filesystem::path elsewhere = data_.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The link's target holds valid settings with the execute level, so following the link would
  // succeed and hand ivra that level instead of failing for some other reason.
  quillmere::testing::write_file(elsewhere / std::string(kConfigFileName), R"({"scope":"execute"})");
  // A link in place of the agent's folder: neither read nor written through.
  std::filesystem::create_directories(data() / "agents");
  std::filesystem::create_directory_symlink(elsewhere, data() / "agents" / "ivra");
  EXPECT_THAT(error("task_manager_get_agent_config", {{"agentname", "ivra"}}), HasSubstr("leads through a link"));
  EXPECT_THAT(error("task_manager_save_agent_config", {{"agentname", "ivra"}, {"config", {{"scope", "read"}}}}),
              HasSubstr("leads through a link"));
  // A tool call meets the same refusal as the commands, so a linked folder cannot lend a level to
  // the agent.
  EXPECT_THAT(refused("task_create", R"({"title":"x","temporality":"one_off"})"), HasSubstr("leads through a link"));
  EXPECT_EQ(quillmere::testing::read_file(elsewhere / std::string(kConfigFileName)), R"({"scope":"execute"})");

  // A link in place of the file itself is not taken for the agent's settings; a save replaces
  // the link with a file of its own and leaves the link's target alone.
  std::filesystem::create_directories(data() / "agents" / "scribe");
  // Here the agent's folder is real and just the last step is a link, which is why the expected
  // words differ from the linked-folder case above.
  std::filesystem::create_symlink(elsewhere / std::string(kConfigFileName), config_path(located(), "scribe"));
  EXPECT_THAT(error("task_manager_get_agent_config", {{"agentname", "scribe"}}), HasSubstr("not a regular file"));
  CommandDriver::ok("task_manager_save_agent_config", {{"agentname", "scribe"}, {"config", {{"scope", "write"}}}});
  // is_symlink looks at the entry itself, not at what it points to, so this shows that the link is
  // gone and not merely that its target is readable.
  EXPECT_FALSE(std::filesystem::is_symlink(config_path(located(), "scribe")));
  EXPECT_EQ(quillmere::testing::read_file(elsewhere / std::string(kConfigFileName)), R"({"scope":"execute"})");
}

// Task a sits in ws-1, where per_workspace gives execute, and runs. Task b has no workspace, falls
// back to the general read level and is refused. Task c has no workspace either, but its own
// access_scope of execute outranks the general level, so it runs.
TEST_F(AccessTest, WorkspaceLevelsAndATasksOwnScopeDecideTheRun) {
  write_config("ivra", R"({"scope":"read","per_workspace":{"ws-1":"execute"}})");
  const auto ws_task = make_task(
      R"({"title":"a","description":"","temporality":"one_off","always_allow":false,"workspace_id":"ws-1",
          "assignments":[{"agentname":"ivra"}]})");
  const auto global = make_task(
      R"({"title":"b","description":"","temporality":"one_off","always_allow":false,
          "assignments":[{"agentname":"ivra"}]})");
  const auto own_execute = make_task(
      R"({"title":"c","description":"","temporality":"one_off","always_allow":false,"access_scope":"execute",
          "assignments":[{"agentname":"ivra"}]})");

  EXPECT_TRUE(run("task_run_now", R"({"task_id":")" + ws_task.id + R"("})"));
  const std::string refusal = refused("task_run_now", R"({"task_id":")" + global.id + R"("})");
  EXPECT_EQ(refusal,
            "task denied: 'task_run_now' requires the 'execute' access level; 'ivra' holds 'read' — the user can "
            "raise it in the ThimraCalendar plugin settings");
  EXPECT_TRUE(run("task_run_now", R"({"task_id":")" + own_execute.id + R"("})"));

  // Upper case is no level: the configuration decides.
  const auto shouting = make_task(
      R"({"title":"d","description":"","temporality":"one_off","always_allow":false,
          "assignments":[{"agentname":"ivra"}]})");
  // The value goes into the row by SQL, past create_task, so the gate meets exactly this spelling
  // in storage. As it matches no level, the general read level applies and the run is refused.
  with_store([&](task_manager::TaskManagerStore& s) {
    return s.connection().execute("UPDATE tasks SET access_scope = 'EXECUTE' WHERE id = ?1", shouting.id);
  });
  EXPECT_THAT(refused("task_run_now", R"({"task_id":")" + shouting.id + R"("})"), HasSubstr("holds 'read'"));
}

// The four tasks differ in workspace and assignee: no workspace, a workspace ivra belongs to, a
// foreign one, and a foreign one with ivra assigned. The first half runs without an access file,
// the second with one.
TEST_F(AccessTest, VisibilityWidensOnlyOnceTheAccessIsConfigured) {
  members("ivra", {"ws-mine"});
  auto task_in = [&](const std::string& workspace) {
    // An empty workspace name leaves the workspace_id key out of the JSON altogether instead of
    // sending an empty string.
    return make_task(R"({"title":"t","description":"","temporality":"one_off","always_allow":false)" +
                     (workspace.empty() ? std::string() : R"(,"workspace_id":")" + workspace + "\"") +
                     R"(,"assignments":[{"agentname":"other"}]})");
  };
  const auto global = task_in("");
  const auto mine = task_in("ws-mine");
  const auto theirs = task_in("ws-theirs");
  const auto assigned = make_task(
      R"({"title":"t","description":"","temporality":"one_off","always_allow":false,"workspace_id":"ws-theirs",
          "assignments":[{"agentname":"ivra"}]})");
  // The ids are sorted here and in the expected lists, so the comparison does not depend on the
  // order in which task_list answers.
  auto listed = [&] {
    std::vector<std::string> ids;
    const codec::Value answer = TaskPluginTest::ok("task_list");
    for (const auto& t : answer.find("tasks")->as_array()) ids.push_back(t.find("id")->as_string());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };

  // With no access file, assignment is what makes a task visible. Membership in ws-mine does not
  // yet count.
  EXPECT_EQ(listed(), sorted({assigned.id}));
  EXPECT_THAT(refused("task_get", R"({"task_id":")" + global.id + R"("})"), HasSubstr("is not visible to you"));

  // An empty object names no level at all, yet its presence is enough to count as configured. The
  // global task and the one in ws-mine join the list, while the unassigned task in ws-theirs stays
  // hidden.
  write_config("ivra", "{}");
  EXPECT_EQ(listed(), sorted({assigned.id, global.id, mine.id}));
  EXPECT_TRUE(run("task_get", R"({"task_id":")" + mine.id + R"("})"));
  EXPECT_THAT(refused("task_get", R"({"task_id":")" + theirs.id + R"("})"), HasSubstr("is not visible to you"));
}

// The refusal must come before other argument checks: `{"ceiling":5}` has no title, and several
// cases name no task. The presence of the key is what counts, so null is refused like a value.
TEST_F(AccessTest, UserOnlyFieldsAreRefusedFirstAndNamedInOrder) {
  struct Case {
    std::string tool;
    std::string params;
    std::string named;
  };
  // With both always_allow and ceiling sent, ceiling is the one named although it comes second in
  // the parameters. The order is therefore the plugin's own and not the caller's.
  const Case cases[] = {
      {"task_create", R"({"ceiling":5})", "'ceiling'"},  // even without a title
      {"task_update", R"({"task_id":"x","always_allow":null})", "'always_allow'"},
      {"task_update", R"({"task_id":"x","always_allow":true,"ceiling":1})", "'ceiling'"},
      {"task_assign", R"({"ceiling_window_seconds":60})", "'ceiling_window_seconds'"},
      {"task_complete", R"({"always_allow":false})", "'always_allow'"},
      {"task_run_now", R"({"ceiling":null})", "'ceiling'"},
  };
  for (const Case& c : cases) {
    const std::string refusal = refused(c.tool, c.params);
    EXPECT_THAT(refusal, HasSubstr("task denied: " + c.named + " is a USER-only field")) << c.tool << c.params;
    EXPECT_THAT(refusal, HasSubstr("('" + c.tool + "' refused)"));
  }
}

}  // namespace
}  // namespace quillmere::task_plugin
