// The editor plugin's dispatch: the user's per-agent switches, the refusals, the unknown tool,
// the refusal of calls outside a chat session, and the descriptor the registry lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/nlohmann_bridge.h"
#include "codec/writer.h"
#include "editor_plugin/plugin.h"
#include "editor_plugin/shell_rows.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::write_file;

// Drives execute_tool with small hand-made tables, so each refusal can be seen apart from the real
// tools. A call first meets the agent's switch in plugin_bindings.json, then the lookup of the
// name, then the checks on session and workspace root, and only then the tool's own function. The
// outcome pairs a category with a value or an error text, and both halves matter, since the
// category is reported for refused calls too. The later tests read the built-in table and
// descriptor instead, and install process-wide hooks for the rows that need the rest of the
// program.
class Dispatch : public ::testing::Test {
 protected:
  // Takes raw text rather than a JSON value, so that a test can also write a broken file.
  void bindings(const std::string& agent, const std::string& json) {
    write_file(dir_.data() / "agents" / agent / "plugin_bindings.json", json);
  }
  // A call of a tool that would succeed, inside a session whose registry has no executor.
  plugins::Outcome call(std::string_view tool, const std::optional<std::string>& agent,
                        nlohmann::json params = {{"workspace_root", "/"}}) {
    // Without an agent, the session still gets the owner "a", while the agent argument stays
    // empty. That separates a missing agent from a missing session.
    return execute_tool(tool, codec::from_json(params), SandboxContext{registry_, agent.value_or("a"), "s"}, agent,
                        table_);
  }

  quillmere::testing::TempDataDir dir_;
  executor::ExecutorRegistry registry_;
  ToolTable table_ = [] {
    ToolTable t;
    // Returns the root it was given, so a test can see exactly what reached the tool. It leaves
    // reads_root at its default, and a blank root is therefore refused before the function runs.
    t.add(ToolEntry{.info = {"probe", "d", ToolCategory::Write, true, "read_write", true},
                    .category = ToolCategory::Write,
                    .run = [](const ToolContext& ctx) -> Result<codec::Value> { return codec::Value(ctx.root); }});
    // Always fails once it runs, so its own error text proves that the call got past the switch.
    // With reads_root off, no root is needed for that.
    t.add(ToolEntry{.info = {"fails", "d", ToolCategory::Read, false, "read_only", false},
                    .category = ToolCategory::Read,
                    .reads_root = false,
                    .run = [](const ToolContext&) -> Result<codec::Value> { return fail("File not found"); }});
    return t;
  }();
};

// Only the first entry for this plugin counts: the other plugin's entry turns "probe" on without
// effect, and the second thimraeditor entry turns "fails" off without effect. In the entry that
// counts, the text "false" is not a boolean and leaves the tool on.
TEST_F(Dispatch, OnlyABooleanFalseSwitchesAToolOff) {
  bindings("ada", R"({"bindings":[{"plugin_id":"other","tool_overrides":{"probe":{"enabled":true}}},
                                   {"plugin_id":"thimraeditor","tool_overrides":{"probe":{"enabled":false},
                                    "fails":{"enabled":"false"},"nosuch":{"enabled":false}}},
                                   {"plugin_id":"thimraeditor","tool_overrides":{"fails":{"enabled":false}}}]})");
  const std::string disabled =
      "'probe' is disabled for you by the user (the ThimraEditor plugin settings). Report this to the user if the "
      "task needs it.";
  auto off = call("probe", "ada");
  // The probe is a Write tool, yet the refusal reports Read, because the switch is asked before
  // the tool's row is looked up.
  EXPECT_EQ(off.first, ToolCategory::Read);
  EXPECT_EQ(off.second.error(), disabled);
  EXPECT_TRUE(call("fails", "ada").second.error().starts_with(R"({"error_type":"Other")"));
  // The switch is asked before the name is known to be a tool.
  EXPECT_TRUE(call("nosuch", "ada").second.error().starts_with("'nosuch' is disabled"));
  EXPECT_EQ(tool_enabled_for_agent("ada", "fails"), true);
  // With an entry for this plugin, a tool it doesn't mention is on. An empty optional is kept for
  // agents without such an entry.
  EXPECT_EQ(tool_enabled_for_agent("ada", "unlisted"), true);
}

TEST_F(Dispatch, MissingOrBrokenBindingsLeaveEverythingOn) {
  bindings("broken", "{not json");
  bindings("nolist", R"({"bindings":{"plugin_id":"thimraeditor"}})");
  bindings("shell_off", R"({"bindings":[{"plugin_id":"thimraeditor","config":{"workspace_shell_enabled":false}}]})");
  bindings("shell_text", R"({"bindings":[{"plugin_id":"thimraeditor","config":{"workspace_shell_enabled":"no"}}]})");
  // Four ways to have no usable entry: text that isn't JSON, bindings that are an object instead
  // of a list, an agent without a file, and an id that is no plain folder name.
  for (const char* agent : {"broken", "nolist", "nobody", "../escape"}) {
    // The empty optional means that no setting was found, which is not the same as a setting of
    // true.
    EXPECT_EQ(tool_enabled_for_agent(std::string(agent), "probe"), std::nullopt) << agent;
    EXPECT_TRUE(workspace_shell_enabled_for_agent(std::string(agent))) << agent;
  }
  EXPECT_EQ(tool_enabled_for_agent(std::nullopt, "probe"), std::nullopt);
  EXPECT_TRUE(workspace_shell_enabled_for_agent(std::nullopt));
  EXPECT_FALSE(workspace_shell_enabled_for_agent("shell_off"));
  // As with the tool switches, only a boolean false turns the shell off, so the text "no" leaves
  // it on.
  EXPECT_TRUE(workspace_shell_enabled_for_agent("shell_text"));
  EXPECT_TRUE(call("probe", std::nullopt).second);
}

TEST_F(Dispatch, AnAgentIdCannotReachABindingsFileOutsideTheAgentsFolder) {
  // This is the file both ids below would reach if they were joined to the path unchecked:
  // agents/.. and agents/x/../.. both lead to the data folder. It turns the probe off, so reading
  // it would give false instead of an empty optional.
  write_file(dir_.data() / "plugin_bindings.json",
             R"({"bindings":[{"plugin_id":"thimraeditor","tool_overrides":{"probe":{"enabled":false}}}]})");
  EXPECT_EQ(tool_enabled_for_agent("..", "probe"), std::nullopt);
  EXPECT_EQ(tool_enabled_for_agent("x/../..", "probe"), std::nullopt);
}

TEST_F(Dispatch, EachCallTakesTheDataDirectoryAndTheSwitchAsTheyAreNow) {
  // A tool that tells the data directory its call was given.
  ToolTable t;
  t.add(ToolEntry{.info = {"probe", "d", ToolCategory::Read, false, "read_only", false},
                  .category = ToolCategory::Read,
                  .reads_root = false,
                  .run = [](const ToolContext& ctx) -> Result<codec::Value> {
                    // The context holds the data directory behind a pointer to something that may
                    // itself be empty, hence the check before the second dereference.
                    return codec::Value(*ctx.data_dir ? (*ctx.data_dir)->path().string() : std::string("none"));
                  }});
  // Returns the tool's answer or the refusal as one text, so the same helper shows both which
  // directory a call used and whether the switch stopped it.
  auto where = [&] {
    auto out = execute_tool("probe", codec::Value::object(), SandboxContext{registry_, "ada", "s"}, "ada", t);
    return out.second ? out.second->as_string() : out.second.error();
  };
  const std::string off = R"({"bindings":[{"plugin_id":"thimraeditor","tool_overrides":{"probe":{"enabled":false}}}]})";
  // The tool reports a resolved path, so the expected one is resolved as well; a temporary folder
  // may lie behind a symbolic link.
  const fs::path first = fs::canonical(dir_.data());
  const fs::path second = dir_.root() / "second";
  bindings("ada", R"({"bindings":[]})");
  EXPECT_EQ(where(), first.string());
  EXPECT_EQ(where(), first.string());
  // Written before the variable changes, so the first call after the move must already find the
  // switch in the new directory.
  write_file(second / "agents" / "ada" / "plugin_bindings.json", off);
  {
    // In force to the end of the block, after which the calls must go back to the first directory.
    quillmere::testing::ScopedEnv moved("QUILLMERE_DATA_DIR", second.string());
    EXPECT_TRUE(where().starts_with("'probe' is disabled")) << where();
    // Only the switch file goes. The folder stays, so the probe runs again and names the second
    // directory.
    fs::remove(second / "agents" / "ada" / "plugin_bindings.json");
    EXPECT_EQ(where(), fs::canonical(second).string());
    // The folder itself gone, and no other to be found.
    fs::remove_all(second);
    // Without this, the search for a data directory could fall back on the home folder of whoever
    // runs the tests.
    quillmere::testing::ScopedEnv home("HOME", (dir_.root() / "no-such-home").string());
    EXPECT_EQ(where(), "none");
  }
  EXPECT_EQ(where(), first.string());
  bindings("ada", off);
  // The directory is the same as in the call before and only the file changed, so a remembered
  // switch would show up here.
  EXPECT_TRUE(where().starts_with("'probe' is disabled")) << where();
}

TEST_F(Dispatch, ToolsRunWithTheirRootAndTypedErrors) {
  auto ok = call("probe", "ada", {{"workspace_root", " /w "}});
  EXPECT_EQ(ok.first, ToolCategory::Write);
  // The blanks around the root survive: the check for a blank root doesn't alter the value passed
  // on.
  EXPECT_EQ(ok.second.value(), codec::Value(" /w "));
  auto no_root = call("probe", "ada", {{"workspace_root", "  "}});
  // Unlike a switched-off tool, this refusal comes after the lookup and so reports the tool's own
  // category.
  EXPECT_EQ(no_root.first, ToolCategory::Write);
  EXPECT_EQ(no_root.second.error(), to_text(missing_workspace_root_error()));
  // The plain text a tool fails with is wrapped in the typed JSON form before it leaves the
  // dispatch.
  EXPECT_EQ(call("fails", "ada").second.error(), R"({"error_type":"Other","message":"File not found"})");
}

TEST_F(Dispatch, ACallOutsideAChatSessionIsRefusedAndNeverRun) {
  bool ran = false;
  ToolTable t;
  t.add(ToolEntry{.info = {"probe", "d", ToolCategory::Write, true, "read_write", false},
                  .category = ToolCategory::Write,
                  .reads_root = false,
                  .run = [&](const ToolContext&) -> Result<codec::Value> { return ran = true, codec::Value(); }});
  // The third argument is the session, left empty here. The tool is switched on and reads no root,
  // so nothing else could refuse the call.
  auto out = execute_tool("probe", codec::Value::object(), std::nullopt, "ada", t);
  EXPECT_FALSE(ran);
  EXPECT_EQ(out.first, ToolCategory::Write);
  EXPECT_EQ(out.second.error(), to_text(tool_error::Other{std::string(kNoSessionRefusal)}));
}

TEST_F(Dispatch, LoopOnlyToolsAreRefusedAndUnknownNamesAreTyped) {
  // These names are not in the test's table, so the refusals come from the dispatch itself, and
  // they hold even though call() supplies a session. "Probe" differs from the table's "probe" only
  // in case and must count as unknown.
  struct Case {
    const char* tool;
    ToolCategory category;
    const char* starts;
  } cases[] = {
      {"shell_read", ToolCategory::Execute, "the shell only dispatches through the chat tool loop"},
      {"shell_run", ToolCategory::Execute, "the shell only dispatches through the chat tool loop"},
      {"preview_close", ToolCategory::Read, "the preview tools only dispatch"},
      {"device_preview_stop", ToolCategory::Execute, "the device preview tools only dispatch"},
      {"propose_workflow_project", ToolCategory::Read, "the workflow proposal only dispatches"},
      {"ssh_setup", ToolCategory::Read, "the SSH setup only dispatches"},
      {"forge_create_release", ToolCategory::Read, "the forge release only dispatches"},
      {"git_identity_propose", ToolCategory::Read, "the git identity picker only dispatches"},
      {"forge_pat_propose", ToolCategory::Read, "the forge PAT proposal only dispatches"},
      {"Probe", ToolCategory::Read, R"({"error_type":"Other","message":"Unknown tool: Probe"})"},
  };
  for (const auto& c : cases) {
    auto out = call(c.tool, "ada");
    EXPECT_EQ(out.first, c.category) << c.tool;
    EXPECT_TRUE(out.second.error().starts_with(c.starts)) << c.tool << ": " << out.second.error();
  }
}

TEST(Descriptor, ListsTheTableInCatalogueOrderWithTheRecordFieldOrder) {
  ToolTable t;
  // Rows without a function are enough here, because the descriptor is only listed and never
  // called.
  auto row = [](const char* name) {
    return ToolEntry{.info = {name, "d", ToolCategory::Read, false, "read_only", true}};
  };
  // Added out of order on purpose: the known names must come out in the catalogue's order, not in
  // the order of insertion.
  t.add(row("batch_read"));
  t.add(row("zz_extra"));
  t.add(row("workspace_read_file"));
  ToolEntry hidden = row("workspace_apply_edit");
  // An unlisted row stays in the table but must be missing from the descriptor.
  hidden.listed = false;
  t.add(hidden);
  plugins::PluginInfo info = plugin_info(t);
  EXPECT_EQ(info.id, "thimraeditor");
  EXPECT_EQ(info.name, "Thimra Editor");
  EXPECT_EQ(info.version, "1.0.0");
  std::vector<std::string> names;
  for (const auto& tool : info.tools) names.push_back(tool.name);
  // A name the catalogue doesn't know, such as "zz_extra", goes after the known ones instead of
  // being dropped.
  EXPECT_EQ(names, (std::vector<std::string>{"workspace_read_file", "batch_read", "zz_extra"}));
  // Compares the whole text, because the order of the fields is part of what is checked and a
  // comparison of parsed objects would miss it.
  EXPECT_EQ(codec::write_compact(info.tools[0]),
            R"({"name":"workspace_read_file","description":"d","category":"read","requires_approval":false,)"
            R"("required_access":"read_only","takes_workspace_root":true})");
}

}  // namespace
}  // namespace quillmere::editor_plugin

namespace quillmere::editor_plugin {
namespace {

// The catalogue rows of the tools built so far: reads without approval, changes with it, the
// destructive ones at "full".
TEST(Descriptor, BuiltToolsCarryTheirCatalogueRows) {
  struct Row {
    const char* name;
    ToolCategory category;
    bool approval;
    const char* access;
  } rows[] = {
      {"workspace_read_file", ToolCategory::Read, false, "read_only"},
      {"workspace_list_directory", ToolCategory::Read, false, "read_only"},
      {"workspace_find_files", ToolCategory::Read, false, "read_only"},
      {"workspace_path_exists", ToolCategory::Read, false, "read_only"},
      {"workspace_create_directory", ToolCategory::Write, true, "read_write"},
      {"workspace_delete_file", ToolCategory::Write, true, "full"},
      {"workspace_rename_file", ToolCategory::Write, true, "full"},
      {"copy_path", ToolCategory::Write, true, "read_write"},
      {"batch_read", ToolCategory::Read, false, "read_only"},
  };
  const auto tools = plugin_info().tools;
  std::vector<std::string> listed;
  for (const auto& t : tools) listed.push_back(t.name);
  // Position of the row found last. Each row must stand no earlier than the one before it, while
  // tools not named in this table may stand between them.
  std::size_t last = 0;
  for (const Row& row : rows) {
    auto it = std::find(listed.begin(), listed.end(), row.name);
    // Has to stop the test, since the position is used as an index right below.
    ASSERT_NE(it, listed.end()) << row.name;
    const std::size_t at = static_cast<std::size_t>(it - listed.begin());
    EXPECT_GE(at, last) << row.name << " is out of catalogue order";
    last = at;
    const ToolInfo& t = tools[at];
    EXPECT_EQ(t.category, row.category) << row.name;
    EXPECT_EQ(t.requires_approval, row.approval) << row.name;
    EXPECT_EQ(t.required_access, row.access) << row.name;
    EXPECT_TRUE(t.takes_workspace_root) << row.name;
    // The call reports the category of its row.
    EXPECT_EQ(tool_table().find(row.name)->category, row.category) << row.name;
  }
}

}  // namespace
}  // namespace quillmere::editor_plugin

namespace quillmere::editor_plugin {
namespace {

// The shell and toolchain rows: listed with their own category, approval and root flags, while a
// call that reaches this plugin reports the category of its route; shell calls are refused here
// (they run with the chat session's sandbox, above this plugin), the run list and the toolchain
// report come through the program's hooks.
TEST(ShellRows, ListedRowsAndTheirBackstop) {
  // Holds two categories because they can differ: shell_read is listed as Read, yet a call to it
  // reports Execute.
  struct Row {
    const char* name;
    ToolCategory listed, reported;
    bool approval, takes_root;
  } rows[] = {
      {"shell_run", ToolCategory::Execute, ToolCategory::Execute, true, true},
      {"shell_run_privileged", ToolCategory::Execute, ToolCategory::Execute, true, true},
      {"shell_list", ToolCategory::Execute, ToolCategory::Execute, false, false},
      {"shell_run_interactive", ToolCategory::Execute, ToolCategory::Execute, true, true},
      {"shell_read", ToolCategory::Read, ToolCategory::Execute, false, false},
      {"shell_send", ToolCategory::Execute, ToolCategory::Execute, false, false},
      {"shell_stop", ToolCategory::Execute, ToolCategory::Execute, false, false},
      {"dev_toolchain_status", ToolCategory::Read, ToolCategory::Read, false, false},
      {"android_sdk_bootstrap", ToolCategory::Execute, ToolCategory::Execute, true, false},
      {"device_preview_start", ToolCategory::Execute, ToolCategory::Execute, true, true},
      {"device_preview_stop", ToolCategory::Execute, ToolCategory::Execute, false, true},
  };
  const auto tools = plugin_info().tools;
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  std::vector<std::string> shell_rows;
  // Collects the rows by name instead of from the table above, so a new tool with one of these
  // prefixes fails the comparison until it is added to the expected list.
  for (const auto& n : names)
    if (n.starts_with("shell_") || n.starts_with("device_preview_") || n == "dev_toolchain_status" ||
        n == "android_sdk_bootstrap")
      shell_rows.push_back(n);
  EXPECT_EQ(shell_rows, (std::vector<std::string>{"shell_run", "shell_run_privileged", "shell_list",
                                                  "shell_run_interactive", "shell_read", "shell_send", "shell_stop",
                                                  "dev_toolchain_status", "android_sdk_bootstrap",
                                                  "device_preview_start", "device_preview_stop"}))
      << "catalogue order";
  for (const Row& r : rows) {
    auto it = std::find(names.begin(), names.end(), r.name);
    ASSERT_NE(it, names.end()) << r.name;
    const ToolInfo& t = tools[static_cast<std::size_t>(it - names.begin())];
    EXPECT_EQ(t.category, r.listed) << r.name;
    EXPECT_EQ(t.requires_approval, r.approval) << r.name;
    // Holds for every row here, even those that need approval: for these tools the approval flag,
    // not the access level, sets them apart.
    EXPECT_EQ(t.required_access, "read_only") << r.name;
    EXPECT_EQ(t.takes_workspace_root, r.takes_root) << r.name;
    EXPECT_EQ(tool_table().find(r.name)->category, r.reported) << r.name;
  }
  // The description is the text an agent reads, so the test pins the two phrases that tell it
  // where the real protection lies.
  const ToolInfo& privileged = tools[static_cast<std::size_t>(
      std::find(names.begin(), names.end(), "shell_run_privileged") - names.begin())];
  EXPECT_NE(privileged.description.find("a hint, not a protection"), std::string::npos) << privileged.description;
  EXPECT_NE(privileged.description.find("approval of the exact command is the guard"), std::string::npos);

  // The hooks belong to the whole process, so the test clears them first. Otherwise hooks left by
  // another test could answer the call that is meant to fail.
  set_shell_row_hooks({});
  auto unhooked = execute_tool("dev_toolchain_status", codec::Value::object(), std::nullopt, std::nullopt);
  EXPECT_FALSE(unhooked.second.has_value());
  // Sets only the two hooks this test needs; both return data that can be recognised in the
  // answers below.
  set_shell_row_hooks({.list_runs = [](const std::string& agent) { return nlohmann::json{{"for", agent}}; },
                       .toolchain_report = [] { return nlohmann::json{{"java", {{"present", false}}}}; }});
  // Runs without a session and still succeeds, so this row is exempt from the refusal that other
  // tools meet outside a chat.
  auto report = execute_tool("dev_toolchain_status", codec::Value::object(), std::nullopt, std::nullopt);
  ASSERT_TRUE(report.second.has_value()) << report.second.error();
  EXPECT_EQ(codec::to_plain_json(*report.second), (nlohmann::json{{"java", {{"present", false}}}}));
  // Without an agent id the list is the runs owned by "".
  auto runs = execute_tool("shell_list", codec::Value::object(), std::nullopt, std::nullopt);
  ASSERT_TRUE(runs.second.has_value());
  EXPECT_EQ(codec::to_plain_json(*runs.second), (nlohmann::json{{"for", ""}}));
  // Neither hook has any bearing on shell_run: it is refused with the same text as in a session.
  auto refused = execute_tool("shell_run", codec::from_json(nlohmann::json{{"command", "ls"}}), std::nullopt, "ada");
  EXPECT_TRUE(refused.second.error().starts_with("the shell only dispatches through the chat tool loop"));
  // Leaves no hooks behind for tests that run later in the same process.
  set_shell_row_hooks({});
}

// The SDK provisioning takes the text elements of "packages" in order; without any it is refused
// with the text that tells the agent where to read them, and the bootstrap never starts.
TEST(ShellRows, SdkBootstrapTakesTheTextPackagesOnly) {
  // Records the package list of each bootstrap call, so the test can check both that refused calls
  // never got this far and what the accepted one passed on.
  std::vector<std::vector<std::string>> asked;
  set_shell_row_hooks({.sdk_bootstrap = [&](const std::vector<std::string>& packages, std::stop_token) -> Result<nlohmann::json> {
    asked.push_back(packages);
    return nlohmann::json{{"installed", packages}};
  }});
  // In order: no packages at all, a lone text instead of a list, a list without any text, and an
  // empty list. All four come down to no usable package and share one refusal.
  const nlohmann::json refused[] = {nlohmann::json::object(), {{"packages", "platform-tools"}},
                                    {{"packages", {1, 2}}}, {{"packages", nlohmann::json::array()}}};
  for (const auto& params : refused) {
    auto out = execute_tool("android_sdk_bootstrap", codec::from_json(params), std::nullopt, std::nullopt);
    EXPECT_EQ(out.first, ToolCategory::Execute);
    ASSERT_FALSE(out.second.has_value()) << params;
    EXPECT_TRUE(out.second.error().starts_with("Missing required parameter: packages (the SDK packages the PROJECT"))
        << out.second.error();
  }
  EXPECT_TRUE(asked.empty());
  auto ok = execute_tool("android_sdk_bootstrap",
                         codec::from_json(nlohmann::json{{"packages", {"platform-tools", 7, "build-tools;36.0.0"}}}),
                         std::nullopt, std::nullopt);
  ASSERT_TRUE(ok.second.has_value()) << ok.second.error();
  // One call with two packages: the number 7 is dropped and the texts keep their order.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"platform-tools", "build-tools;36.0.0"}}));
  // The hook refers to the local list above, so it is removed before that list goes out of scope.
  set_shell_row_hooks({});
}

}  // namespace
}  // namespace quillmere::editor_plugin

namespace quillmere::editor_plugin {
namespace {

// The card and status tools: listed together after the git tools in the catalogue's order, each a
// read tool without approval that takes no workspace root (the user's decision on the card is the
// approval); a card tool that reaches this plugin is refused and does nothing, whoever calls it.
TEST(CardRows, ListedAfterTheGitToolsAsReadsWithoutApproval) {
  const auto tools = plugin_info().tools;
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  const std::vector<std::string> rows = {"propose_workflow_project", "ssh_setup", "forge_create_release",
                                         "git_identity_propose", "forge_pats_status", "forge_pat_propose",
                                         "git_identities"};
  // The anchor for the position check: the seven rows must follow git_checkout directly, with
  // nothing in between.
  auto checkout = std::find(names.begin(), names.end(), "git_checkout");
  ASSERT_NE(checkout, names.end());
  // Needs git_checkout plus seven rows, at least 8 entries from here to the end. It has to stop
  // the test, because the iterators built next would otherwise run past the list.
  ASSERT_GE(names.end() - checkout, static_cast<long>(rows.size()) + 1);
  EXPECT_EQ(std::vector<std::string>(checkout + 1, checkout + 1 + static_cast<long>(rows.size())), rows);
  for (const std::string& name : rows) {
    // The two status tools answer with data, and the other five put a card in front of the user.
    // Only the card tools must mention the card in their description.
    const bool card = name != "forge_pats_status" && name != "git_identities";
    const ToolInfo& t = tools[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin())];
    EXPECT_EQ(t.category, ToolCategory::Read) << name;
    EXPECT_FALSE(t.requires_approval) << name;
    EXPECT_EQ(t.required_access, "read_only") << name;
    EXPECT_FALSE(t.takes_workspace_root) << name;
    if (card) EXPECT_NE(t.description.find("card the user"), std::string::npos) << name;
  }
  for (const char* card : {"ssh_setup", "forge_create_release", "forge_pat_propose"}) {
    // Tried with and without an agent id, since the refusal must not depend on who calls.
    for (const std::optional<std::string>& agent : {std::optional<std::string>(), std::optional<std::string>("ada")}) {
      // The arguments look like a real request, so the refusal can't be put down to missing
      // parameters.
      auto out = execute_tool(card, codec::from_json(nlohmann::json{{"token", "ghp_x"}, {"label", "k"}}), std::nullopt,
                              agent);
      EXPECT_EQ(out.first, ToolCategory::Read) << card;
      ASSERT_FALSE(out.second.has_value()) << card;
      EXPECT_NE(out.second.error().find("only dispatches through the chat tool loop"), std::string::npos)
          << out.second.error();
    }
  }
}

}  // namespace
}  // namespace quillmere::editor_plugin
