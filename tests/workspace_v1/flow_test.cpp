// Whole workspace flows through the headless command runner, as the window runs them: one
// process, keyed arguments in, one JSON answer per call out, events on standard error.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::workspace_v1 {
namespace {

using Json = nlohmann::json;
using quillmere::testing::call;
namespace fs = std::filesystem;

// Each call of run starts the program anew on the same temporary folder, so what one start leaves
// for the next has passed through the disk. The unlocked state of the vault does not survive, and
// a test has to log in again before it reads sealed data.
class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a runner without these
    // commands gives one clear message instead of a string of wrong answers.
    if (!quillmere::testing::qm_invoke_lists({"create_workspace", "complete_onboarding"}))
      FAIL() << "the runner's command table lacks the workspace or account commands";
  }

  // Runs the calls in one program start; gives the answers and the workspace_file_changed events.
  std::pair<std::vector<Json>, std::vector<Json>> run(const std::vector<Json>& calls) {
    auto ran = quillmere::testing::run_qm_invoke(dir_.root(), calls);
    EXPECT_EQ(ran.status, 0);
    std::vector<Json> events;
    // The object test comes first because value throws on JSON that is not an object.
    for (auto& line : ran.stderr_lines)
      if (line.is_object() && line.value("event", "") == "workspace_file_changed") events.push_back(std::move(line));
    return {std::move(ran.answers), std::move(events)};
  }

  quillmere::testing::TempDataDir dir_;
};

TEST_F(Flow, OnboardedInstanceAcrossProgramStarts) {
  const std::string child = (dir_.root() / "Work").string();
  // A brace list made up of pairs that start with a string becomes a JSON object, so this is one
  // "input" argument holding four fields.
  const Json onboarding = call("complete_onboarding", {{"input",
                                                        {{"username", "ada"},
                                                         {"display_name", "Ada Lovelace"},
                                                         {"password", "pw-1"},
                                                         {"home_add_system_agent", "ivra"}}}});
  auto [answers, events] = run({
      call("initialize_instance"),
      onboarding,
      call("ensure_home_workspace", {{"username", "ada"}}),
      call("create_workspace", {{"workspaceFolder", child}, {"parentWorkspaceId", nullptr}}),
  });
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[2].contains("ok")) << answers[2].dump();
  // The ids are taken from the answers because the later starts address both workspaces by id.
  const std::string home_id = answers[2]["ok"]["workspace_id"];
  EXPECT_EQ(answers[2]["ok"]["type"], "home");
  const std::string child_id = answers[3]["ok"]["workspace_id"];

  // Without a login the sealed registry cannot be read: look-ups say so and nothing is lost.
  std::tie(answers, events) = run({
      call("resolve_workspace_path", {{"workspaceId", child_id}}),
      call("list_recent_workspaces"),
      call("create_workspace", {{"workspaceFolder", (dir_.root() / "Other").string()}}),
  });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["error"], "Vault locked \u2014 workspace registry not readable yet.");
  // Unlike the look-up by id, the list answers with success and no entries while the vault is
  // locked.
  EXPECT_TRUE(answers[1]["ok"].empty());

  // The login has to be the first call: the calls after it in this start depend on the registry it
  // makes readable.
  std::tie(answers, events) = run({
      call("login", {{"password", "pw-1"}}),
      call("list_recent_workspaces"),
      call("v1_list_workspace_members", {{"workspaceId", home_id}}),
      call("v1_add_workspace_member", {{"workspaceId", child_id}, {"agentname", "scout"}, {"access", "read"}}),
      call("list_agent_member_workspaces", {{"agentname", "scout"}}),
      call("emit_workspace_file_changed",
           {{"payload", {{"workspace_root", child}, {"relative_path", "a.md"}, {"absolute_path", child + "/a.md"},
                         {"kind", "create"}, {"is_directory", false}}}}),
      call("delete_workspace", {{"workspaceId", home_id}, {"cascadeDistantChildren", true}}),
      call("delete_workspace", {{"workspaceId", child_id}, {"cascadeDistantChildren", false}}),
      call("list_recent_workspaces"),
  });
  ASSERT_EQ(answers.size(), 9u);
  EXPECT_EQ(answers[0]["ok"], true);
  // Home and Work make two, so the attempt to create Other while locked registered nothing.
  EXPECT_EQ(answers[1]["ok"].size(), 2u) << "the registry written before logout reads in full";
  ASSERT_EQ(answers[2]["ok"].size(), 1u) << answers[2].dump();
  // This member comes from home_add_system_agent in the onboarding input.
  EXPECT_EQ(answers[2]["ok"][0]["agentname"], "ivra");
  EXPECT_TRUE(answers[3]["ok"].is_null()) << answers[3].dump();
  EXPECT_EQ(answers[4]["ok"].size(), 1u);
  EXPECT_TRUE(answers[5]["ok"].is_null());
  EXPECT_EQ(answers[6]["error"], "The Home workspace is fundamental and cannot be deleted. Uninstall Quillmere to remove it.");
  EXPECT_TRUE(answers[7]["ok"].is_null()) << answers[7].dump();
  EXPECT_EQ(answers[8]["ok"].size(), 1u);
  EXPECT_FALSE(fs::exists(child));
  // The list holds the events of this last start alone, and nine calls gave one: it comes from the
  // explicit emit call, while adding a member and deleting the child workspace sent none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["relative_path"], "a.md");
}

}  // namespace
}  // namespace quillmere::workspace_v1
