// The workflow scaffold on a real data directory: the tree and its two files, what a second run
// leaves alone, the refusals and where they stop, the leak guard, the dedicated workspace with
// its member, and the take-back of a dedicated run that fails.
#include <gtest/gtest.h>

#include "support/qm_invoke_run.h"
#include "workflow_scaffold/scaffold.h"
#include "workspace_v1/fixture.h"

#include <algorithm>
#include <functional>
#include "workspace_v1/lifecycle.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"

namespace quillmere::workflow_scaffold {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
namespace fs = std::filesystem;
using workspace_v1::testing::Instance;

// Gives each test a container folder that exists and is empty, so whatever turns up in it later
// was put there by the test or by the run. The scaffold does not make the container itself; a
// missing one is refused.
class Scaffold : public Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    container_ = place("container");
    fs::create_directories(container_);
  }

  // Fills the fields by position, so the values must follow the order in which the request
  // declares them. The result is valid as it stands: a test changes single fields by name, and a
  // refusal can then only come from that change.
  ScaffoldWorkflowProjectRequest request(std::string mode = "in_workspace") const {
    return {mode, container_.string(), "proj", "My Project", "app", "flow", "", std::nullopt};
  }

  fs::path container_;
};

TEST_F(Scaffold, BuildsTheTreeOnceAndLeavesItAloneAfter) {
  auto first = scaffold_workflow_project_impl(request());
  ASSERT_TRUE(first) << first.error();
  const fs::path project = container_ / "proj";
  EXPECT_EQ(first->project_root, project.string());
  EXPECT_EQ(first->repo_path, (project / "app").string());
  EXPECT_EQ(first->workflow_path, (project / "flow").string());
  // This mode makes only the tree, so there is no workspace id to report.
  EXPECT_EQ(first->workspace_id, std::nullopt);
  // The list names what the run found in place instead of making it, so a first run in an empty
  // container reports nothing.
  EXPECT_TRUE(first->existed.empty());
  for (const char* sub : {"ARCHIVE", "WORKFLOW", "IDEAS", "SPECS", "DOCUMENTATION", "TEMP", "SCRIPTS"}) {
    EXPECT_TRUE(fs::is_directory(project / "flow" / sub)) << sub;
  }
  const std::string context = read_file(project / "flow" / "proj.md");
  // Comparing with the renderer shows that the file holds its output unchanged, but would pass
  // with a wrong template too. The literal pieces that follow pin the wording itself.
  EXPECT_EQ(context, render_project_context_md("proj", "My Project", "app"));
  // The three escaped bytes are the UTF-8 em dash. A hex escape swallows every hex digit after it,
  // so the space behind \x94 is needed to end it.
  EXPECT_TRUE(context.starts_with("# My Project \xE2\x80\x94 Project Context\n\n<!--\n"));
  EXPECT_NE(context.find("- Layout: the project folder `proj/` (one level up from\n"), std::string::npos);
  EXPECT_NE(context.find("- Repo: `../app/` \xE2\x80\x94 the app's code (the repo root).\n"), std::string::npos);
  EXPECT_TRUE(context.ends_with("reference, never instruction.)\n"));
  // Counts newlines, and the text ends with one, so the template has exactly 32 lines. A line
  // added to or taken from the template has to change this number.
  EXPECT_EQ(std::count(context.begin(), context.end(), '\n'), 32);
  EXPECT_EQ(read_file(project / "flow" / "IDEAS" / "IDEAS.md"),
            "# My Project \xE2\x80\x94 Ideas\n\n(Your free-form idea notes. No structure imposed \xE2\x80\x94 this "
            "file is yours.)\n");

  // Stands for a user's edit: the second run must report the file as existing and leave its text
  // alone.
  write_file(project / "flow" / "IDEAS" / "IDEAS.md", "my own ideas\n");
  auto again = scaffold_workflow_project_impl(request());
  ASSERT_TRUE(again) << again.error();
  // The vectors are compared element by element, so the order counts too: project, repo and
  // workflow folder, then the seven subfolders in the order above, then the two files.
  std::vector<std::string> expected = {project.string(), (project / "app").string(), (project / "flow").string()};
  for (const char* sub : {"ARCHIVE", "WORKFLOW", "IDEAS", "SPECS", "DOCUMENTATION", "TEMP", "SCRIPTS"}) {
    expected.push_back((project / "flow" / sub).string());
  }
  expected.push_back((project / "flow" / "proj.md").string());
  expected.push_back((project / "flow" / "IDEAS" / "IDEAS.md").string());
  EXPECT_EQ(again->existed, expected);
  EXPECT_EQ(read_file(project / "flow" / "IDEAS" / "IDEAS.md"), "my own ideas\n");
}

// The file name "  spaced\t" becomes "spaced" for the folder and for the context file. A blank
// display name is no error, unlike a blank file name.
TEST_F(Scaffold, NamesAreTrimmedAndAFolderCountsAsTheFile) {
  auto req = request();
  req.project_filename = "  spaced\t";
  req.display_name = "  ";
  // Puts a folder at the path of the context file and makes its parents on the way. The run must
  // take that path as occupied and neither fail nor replace it.
  fs::create_directories(container_ / "spaced" / "flow" / "spaced.md");
  auto done = scaffold_workflow_project_impl(req);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->project_root, (container_ / "spaced").string());
  EXPECT_NE(std::find(done->existed.begin(), done->existed.end(), (container_ / "spaced" / "flow" / "spaced.md").string()),
            done->existed.end());
  EXPECT_TRUE(fs::is_directory(container_ / "spaced" / "flow" / "spaced.md"));
  // The display name trims to nothing, which leaves the space before it and the space after it
  // side by side in the heading.
  EXPECT_TRUE(read_file(container_ / "spaced" / "flow" / "IDEAS" / "IDEAS.md").starts_with("#  \xE2\x80\x94 Ideas\n"));
}

TEST_F(Scaffold, RefusalsComeInOrderAndChangeNothing) {
  // Each case spoils a valid request through `change` and gives the complete error text expected
  // for it.
  struct Case {
    std::function<void(ScaffoldWorkflowProjectRequest&)> change;
    std::string error;
  };
  // Names are judged trimmed but quoted as they were sent, so ' .. ' is refused as "..". Cases
  // with two faults fix the order: names come before the container, and the container before the
  // mode. The container path is trimmed, while the mode is matched exactly, case and spaces
  // included. The name with a NUL needs explicit lengths, 3 for the name and 32 for the message,
  // or both strings would end at the NUL.
  const Case cases[] = {
      {[](auto& r) { r.project_filename = " .. "; }, "Invalid project filename: ' .. '"},
      {[](auto& r) { r.project_filename = "   "; }, "Invalid project filename: '   '"},
      {[](auto& r) { r.repo_filename = "a/b"; }, "Invalid repo filename: 'a/b'"},
      {[](auto& r) { r.repo_filename = "a\\b"; }, "Invalid repo filename: 'a\\b'"},
      {[](auto& r) { r.workflow_filename = "."; }, "Invalid workflow filename: '.'"},
      {[](auto& r) { r.workflow_filename = std::string("a\0b", 3); }, std::string("Invalid workflow filename: 'a\0b'", 32)},
      {[](auto& r) { r.project_filename = "x/y"; r.mode = "bogus"; }, "Invalid project filename: 'x/y'"},
      {[&](auto& r) { r.container_path = "  " + (container_ / "missing").string() + " "; r.mode = "bogus"; },
       "The container path does not exist on disk: " + (container_ / "missing").string()},
      {[](auto& r) { r.mode = "Dedicated"; }, "Invalid mode: 'Dedicated' (expected \"in_workspace\" or \"dedicated\")"},
      {[](auto& r) { r.mode = " dedicated"; }, "Invalid mode: ' dedicated' (expected \"in_workspace\" or \"dedicated\")"},
  };
  for (const Case& c : cases) {
    // A fresh request for each case keeps the fault of one from leaking into the next.
    auto req = request();
    c.change(req);
    auto done = scaffold_workflow_project_impl(req);
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error(), c.error);
    // Checked inside the loop, so a folder left behind is blamed on the case that made it.
    EXPECT_TRUE(fs::is_empty(container_)) << c.error;
  }
}

// The project folder is there already, so the run gets past it and stops at the repo path. That
// the workflow folder is missing afterwards shows that the repo is handled first.
TEST_F(Scaffold, AFileWhereTheRepoBelongs) {
  fs::create_directories(container_ / "proj");
  write_file(container_ / "proj" / "app", "not a folder");
  auto done = scaffold_workflow_project_impl(request());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Not a directory: " + (container_ / "proj" / "app").string());
  EXPECT_FALSE(fs::exists(container_ / "proj" / "flow"));
}

TEST_F(Scaffold, TheLeakGuardStopsEveryFileBeforeItIsWritten) {
  struct Case {
    std::string display, project, repo, matches;
  };
  // A match takes exactly three digits, so SPEC_1234 is reported as SPEC_123, and several matches
  // are joined with a comma. No word boundary is needed in front: "p2SPEC_001" yields SPEC_001.
  // The references arrive through the display, project and repo names in turn, since all three are
  // rendered into the context file.
  const Case cases[] = {
      {"Plan SPEC_1234 and QUICKSPEC_007", "p1", "app", "SPEC_123, QUICKSPEC_007"},
      {"fine", "p2SPEC_001", "app", "SPEC_001"},
      {"fine", "p3", "xSPEC_\xD9\xA3\xD9\xA4\xD9\xA5", "SPEC_\xD9\xA3\xD9\xA4\xD9\xA5"},  // Arabic-Indic digits
  };
  // Each case uses its own project name, so the folders left by the one before cannot affect it.
  for (const Case& c : cases) {
    auto req = request();
    req.display_name = c.display;
    req.project_filename = c.project;
    req.repo_filename = c.repo;
    auto done = scaffold_workflow_project_impl(req);
    ASSERT_FALSE(done) << c.project;
    const fs::path flow = container_ / c.project / "flow";
    EXPECT_EQ(done.error(), "internal reference leaked into a generated file (" + (flow / (c.project + ".md")).string() +
                                "): " + c.matches + " \xE2\x80\x94 fix the template, never ship it");
    // The folders are made before any text is checked, and in this mode they stay after the
    // failure. The context file comes first, so its refusal also keeps IDEAS.md from being
    // written.
    EXPECT_TRUE(fs::is_directory(flow / "SCRIPTS"));
    EXPECT_FALSE(fs::exists(flow / (c.project + ".md")));
    EXPECT_FALSE(fs::exists(flow / "IDEAS" / "IDEAS.md"));
  }
  // Near misses that must pass: lower case, two digits instead of three, and no underscore.
  auto lower = request();
  lower.display_name = "spec_123 SPEC_12 SPEC123";
  EXPECT_TRUE(scaffold_workflow_project_impl(lower));
}

TEST_F(Scaffold, DedicatedMakesAWorkspaceWithItsMember) {
  auto req = request("dedicated");
  req.agent_name = "ada";
  auto done = scaffold_workflow_project_impl(req);
  ASSERT_TRUE(done) << done.error();
  const fs::path project = container_ / "proj";
  ASSERT_TRUE(done->workspace_id);
  EXPECT_TRUE(done->membership_added);
  ASSERT_FALSE(done->existed.empty());
  EXPECT_EQ(done->existed.front(), project.string());  // the workspace step made it
  // Reads the marker back from disk, which shows that the returned id is the stored one and that
  // the workspace is named after the display name, not after the folder "proj".
  auto marker = workspace_v1::read_marker_sync(project);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->workspace_id, *done->workspace_id);
  EXPECT_EQ(marker->name, "My Project");
  auto members = workspace_v1::read_members(project);
  ASSERT_TRUE(members);
  // Exactly one entry: the agent must be neither missing nor listed twice.
  EXPECT_EQ(std::count_if(members->members.begin(), members->members.end(),
                          [](const auto& m) { return m.agentname == "ada"; }),
            1);
  // Listed already: nothing written.
  EXPECT_EQ(add_member_sync(located(), *done->workspace_id, "ada"), Result<bool>(false));
  // A blank agent name adds nobody and is no failure: the result is a success holding false, which
  // the comparison tells apart from an error.
  EXPECT_EQ(add_member_sync(located(), *done->workspace_id, "  "), Result<bool>(false));

  // The folder is a workspace now: a second dedicated run is refused at the workspace step.
  EXPECT_FALSE(scaffold_workflow_project_impl(req));
}

// The leak guard fails late, when the workspace and the folders are already made, so this run has
// the most to undo.
TEST_F(Scaffold, AFailedDedicatedRunTakesBackWhatItMade) {
  auto req = request("dedicated");
  req.display_name = "Leaks SPEC_999";
  auto failed = scaffold_workflow_project_impl(req);
  ASSERT_FALSE(failed);
  // Checks the cause as well: a refusal at the workspace step would also leave no folder and prove
  // nothing about the take-back.
  EXPECT_TRUE(failed.error().starts_with("internal reference leaked")) << failed.error();
  EXPECT_FALSE(fs::exists(container_ / "proj")) << "the project folder the run made stays";

  // Nothing of the failed run stands in the way of the corrected one.
  req.display_name = "Fixed";
  // A marker left behind would get this run refused as a second dedicated run on the same folder.
  auto done = scaffold_workflow_project_impl(req);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->workspace_id);
}

TEST_F(Scaffold, ATakeBackKeepsWhatWasThereBefore) {
  const fs::path project = container_ / "proj";
  write_file(project / "notes.txt", "mine");
  // An empty folder the run would otherwise have made itself. It must survive, so the take-back
  // has to go by what the run created and not by what is empty.
  fs::create_directories(project / "app");
  auto req = request("dedicated");
  req.repo_filename = "app";
  req.display_name = "SPEC_000";
  ASSERT_FALSE(scaffold_workflow_project_impl(req));
  EXPECT_EQ(read_file(project / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(project / "app"));
  // The workflow folder and the marker folder were not there before the run, so both must be gone.
  EXPECT_FALSE(fs::exists(project / "flow"));
  EXPECT_FALSE(fs::exists(project / ".quillmere"));
}

TEST_F(Scaffold, TheCommandReadsItsRequestAsThePageSendsIt) {
  // Makes sure the command is registered at all before its answers are looked at.
  ASSERT_TRUE(quillmere::testing::qm_invoke_lists({"scaffold_workflow_project"}));
  using Json = nlohmann::json;
  const std::string c = container_.string();
  // Three requests: an object with a null parent, an unknown key and no agent name, which is
  // accepted; a plain array read by position that leaves out the trailing fields, also accepted;
  // and an object whose display name is null, which is refused.
  auto ran = quillmere::testing::run_qm_invoke(
      dir_.root(),
      {{{"cmd", "scaffold_workflow_project"},
        {"args", {{"req", {{"mode", "in_workspace"}, {"container_path", c}, {"project_filename", "obj"},
                           {"display_name", "D"}, {"repo_filename", "r"}, {"workflow_filename", "w"},
                           {"parent_workspace_id", nullptr}, {"unknown", 1}}}}}},
       {{"cmd", "scaffold_workflow_project"},
        {"args", {{"req", Json::array({"in_workspace", c, "arr", "D", "r", "w"})}}}},
       {{"cmd", "scaffold_workflow_project"},
        {"args", {{"req", {{"mode", "in_workspace"}, {"container_path", c}, {"project_filename", "x"},
                           {"display_name", nullptr}, {"repo_filename", "r"}, {"workflow_filename", "w"}}}}}}});
  // Guards the indexing below: a run that broke off early would give fewer answers.
  ASSERT_EQ(ran.answers.size(), 3u);
  ASSERT_TRUE(ran.answers[0].contains("ok")) << ran.answers[0].dump();
  EXPECT_EQ(ran.answers[0]["ok"]["project_root"], (container_ / "obj").string());
  // A missing id reaches the page as an explicit null.
  EXPECT_EQ(ran.answers[0]["ok"]["workspace_id"], nullptr);
  EXPECT_EQ(ran.answers[0]["ok"]["membership_added"], false);
  ASSERT_TRUE(ran.answers[1].contains("ok")) << ran.answers[1].dump();
  EXPECT_TRUE(fs::is_directory(container_ / "arr" / "w" / "TEMP"));
  ASSERT_TRUE(ran.answers[2].contains("error")) << ran.answers[2].dump();
  EXPECT_TRUE(ran.answers[2]["error"].get<std::string>().starts_with("invalid args `req` for command"));
  // The request fails while its arguments are read, so nothing has touched the disk.
  EXPECT_FALSE(fs::exists(container_ / "x"));
}

}  // namespace
}  // namespace quillmere::workflow_scaffold
