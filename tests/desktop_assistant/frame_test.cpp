// The plugin's frame: its description, the user's per-agent switches and their refusal, the
// unknown tool, and the parameter readers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agents/plugin_bindings.h"
#include "codec/nlohmann_bridge.h"
#include "desktop_assistant/frame.h"
#include "desktop_assistant/plugin.h"
#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::write_file;

// Exercises the layer between a tool call and the tool itself: which tools are announced, whether
// the user's settings let an agent use one, and how parameters are read. Settings come from a JSON
// file for each agent in the data folder, which the tests write as raw text so that broken or
// mistyped content can be tried. A call gives back a pair, the category it counts under and the
// result or refusal, and refusals carry a category as well. Settings changed on disk between two
// calls count for the next one.
class Frame : public ::testing::Test {
 protected:
  void bindings(const std::string& agent, const std::string& text) {
    write_file(dir_.data() / "agents" / agent / "plugin_bindings.json", text);
  }
  plugins::Outcome call(std::string_view tool, std::optional<std::string> agent, const json& params) {
    return execute_tool(tool, CallContext{.params = params, .agent_id = std::move(agent)});
  }
  quillmere::testing::TempDataDir dir_;
};

TEST_F(Frame, DescriptionListsTheBuiltToolsAsReadOnlyWithoutWorkspaceRoot) {
  const plugins::PluginInfo info = plugin_info();
  EXPECT_EQ(info.id, "desktop-assistant");
  EXPECT_EQ(info.name, "Desktop Assistant");
  EXPECT_EQ(info.version, "1.0.0");
  std::vector<std::string> names;
  for (const auto& t : info.tools) {
    names.push_back(t.name);
    EXPECT_EQ(t.required_access, "read_only") << t.name;
    EXPECT_FALSE(t.takes_workspace_root) << t.name;
    // Exactly these three ask for approval, although their declared access is read_only like that
    // of the others.
    EXPECT_EQ(t.requires_approval,
              t.name == "run_command" || t.name == "close_app_force" || t.name == "take_screenshot")
        << t.name;
  }
  // The list is compared whole and in order, so adding, removing or moving a tool means changing
  // it here as well.
  EXPECT_EQ(names, (std::vector<std::string>{"search_apps", "launch_app", "list_running_apps", "focus_app", "close_app",
                                             "close_app_force", "search_files", "find_recent", "list_directory",
                                             "read_file", "file_scan", "open_url", "system_info", "open_file", "take_screenshot",
                                             "open_files", "bind_workspace", "run_command", "place_search"}));
}

// The page opens addresses and files and binds the chat itself; a call that reaches the back end
// is answered as such, opens nothing, and keeps its execute category.
TEST_F(Frame, ThePagesToolsAreABackstopHere) {
  for (const char* tool : {"open_url", "open_file", "bind_workspace"}) {
    // One set of parameters serves all three tools, so that none could be refused for a missing
    // parameter instead.
    auto out = call(tool, "ada", {{"url", "https://example.org/"}, {"path", "~/x"}, {"workspace_name", "w"}});
    EXPECT_EQ(out.first, plugins::ToolCategory::Execute) << tool;
    EXPECT_EQ(out.second.error(), fmt::format("{} is executed client-side: this backend arm is a backstop.", tool));
  }
}

TEST_F(Frame, OnlyABooleanFalseOverrideSwitchesAToolOff) {
  write_file(dir_.home() / "notes.txt", "hello");
  // Two near misses surround the one real switch: the first binding turns list_directory off for
  // another plugin, and the second gives the text "false" where a boolean is needed. Only
  // read_file is really off.
  bindings("ada", R"({"bindings":[{"plugin_id":"thimraeditor","tool_overrides":{"list_directory":{"enabled":false}}},
                                   {"plugin_id":"desktop-assistant","config":{"access_everywhere":true},
                                    "tool_overrides":{"read_file":{"enabled":false},
                                                      "list_directory":{"enabled":"false"}}}]})");
  auto off = call("read_file", "ada", {{"path", "~/notes.txt"}});
  EXPECT_EQ(off.first, plugins::ToolCategory::Read);
  EXPECT_EQ(off.second.error(),
            "'read_file' is disabled for you by the user (the Desktop Assistant plugin settings). Report this to the "
            "user if the task needs it.");
  // A string "false" is no switch, and another plugin's binding is not this one's.
  auto listed = call("list_directory", "ada", {{"path", "~"}});
  ASSERT_TRUE(listed.second) << listed.second.error();
  // The switch is asked before the tool name is looked up; run_command keeps its category.
  bindings("bob", R"({"bindings":[{"plugin_id":"desktop-assistant","tool_overrides":{"run_command":{"enabled":false}}}]})");
  // The refusal of a switched-off command tool counts as Read, like that of read_file above.
  EXPECT_EQ(call("run_command", "bob", {{"command", "true"}}).first, plugins::ToolCategory::Read);
}

// The switches are saved through a temporary file and a rename: a disk that fails at any step of
// the save leaves the switches in force that were saved before, never a half-written file that
// reads as no binding (every tool on, shell off).
TEST_F(Frame, ASaveThatFailsLeavesTheSavedSwitchesInForce) {
  // The saved and the new settings differ in each point checked below: read_file goes from off to
  // on, launch_app from on to off, and the shell from on to off because the new binding has no
  // config. A mixture of the two would show.
  bindings("ada", R"({"bindings":[{"plugin_id":"desktop-assistant","config":{"shell_enabled":true},
                                   "tool_overrides":{"read_file":{"enabled":false}}}]})");
  agents::AgentPluginBindings next;
  auto& b = next.bindings.emplace_back();
  b.plugin_id = "desktop-assistant";
  b.tool_overrides["launch_app"].enabled = false;
  for (const auto point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    // The fault is limited to paths with plugin_bindings in them and ends with each turn of the
    // loop, so the next turn tests its own step alone.
    fsio::ScopedFault fault({.point = point, .path_contains = "plugin_bindings", .crash = true});
    EXPECT_FALSE(agents::save_agent_plugin_bindings({"ada"}, next)) << static_cast<int>(point);
    // Shows that the save failed at the chosen step. Without this check, a save that failed for
    // another reason would pass too.
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(da_tool_enabled("ada", "read_file"), false) << static_cast<int>(point);
    EXPECT_EQ(da_tool_enabled("ada", "launch_app"), true);
    EXPECT_TRUE(shell_enabled_for_agent("ada"));
  }
  // The same save without a fault succeeds, so whatever the three broken attempts left behind does
  // not stand in its way.
  ASSERT_TRUE(agents::save_agent_plugin_bindings({"ada"}, next));
  EXPECT_EQ(da_tool_enabled("ada", "read_file"), true);
  EXPECT_EQ(da_tool_enabled("ada", "launch_app"), false);
  EXPECT_FALSE(shell_enabled_for_agent("ada"));
}

TEST_F(Frame, SwitchesAreOffWithoutABindingOrABooleanTrue) {
  bindings("broken", "{not json");
  // Neither the text "true" nor the number 1 is a boolean true, so both rights stay off.
  bindings("text", R"({"bindings":[{"plugin_id":"desktop-assistant","config":{"access_everywhere":"true","shell_enabled":1}}]})");
  bindings("on", R"({"bindings":[{"plugin_id":"desktop-assistant","config":{"access_everywhere":true,"shell_enabled":true}}]})");
  // These cover a file that does not parse, values of the wrong type, an agent without a file, and
  // an id that tries to step out of the agents folder. All of them end with both rights off.
  for (const char* agent : {"broken", "text", "nobody", "../on"}) {
    EXPECT_FALSE(access_everywhere_for_agent(std::string(agent))) << agent;
    EXPECT_FALSE(shell_enabled_for_agent(std::string(agent))) << agent;
  }
  // No binding gives no answer at all, which is different from yes. A binding without an override
  // for the tool, as in the next line, gives true.
  EXPECT_EQ(da_tool_enabled("nobody", "read_file"), std::nullopt);
  EXPECT_EQ(da_tool_enabled("on", "read_file"), true);
  EXPECT_FALSE(access_everywhere_for_agent(std::nullopt));
  EXPECT_TRUE(access_everywhere_for_agent("on"));
  EXPECT_TRUE(shell_enabled_for_agent("on"));
}

TEST_F(Frame, UnknownToolIsAReadRefusalNamingIt) {
  for (const char* tool : {"no_such_tool"}) {
    // No agent is given, so no switch can come into play and the unknown name itself has to cause
    // the refusal.
    auto out = call(tool, std::nullopt, json::object());
    EXPECT_EQ(out.first, plugins::ToolCategory::Read);
    EXPECT_EQ(out.second.error(), std::string("Unknown tool: ") + tool);
  }
}

TEST_F(Frame, ParameterReaders) {
  const json p{{"blank", "   "}, {"num", 3}, {"home", "~/x"}, {"neg", -1}, {"frac", 1.5}};
  // For param_str a blank text or a value of another type counts the same as an absent one, so the
  // caller sees a single message.
  EXPECT_EQ(param_str(p, "blank").error(), "Missing required parameter: blank");
  EXPECT_EQ(param_str(p, "num").error(), "Missing required parameter: num");
  // Blanks can be part of a real file name, so param_path hands them on where param_str refuses
  // them.
  EXPECT_EQ(param_path(p, "blank").value(), fs::path("   "));  // not trimmed
  EXPECT_EQ(param_path(p, "missing").error(), "missing 'missing' parameter");
  EXPECT_EQ(param_path(p, "home").value(), dir_.home() / "x");
  EXPECT_EQ(param_u64(p, "num"), 3u);
  // Turned into an unsigned number, -1 would become a huge limit, and 1.5 would be cut to 1. Both
  // give no value instead.
  EXPECT_EQ(param_u64(p, "neg"), std::nullopt);
  EXPECT_EQ(param_u64(p, "frac"), std::nullopt);
}

TEST_F(Frame, SearchScopeDefaultsToHomeAndRefusesProtectedScopes) {
  EXPECT_EQ(resolve_scope(json::object()).value(), dir_.home());
  // Here the blanks around the value are trimmed, unlike in param_path, and the tilde is expanded
  // afterwards.
  EXPECT_EQ(resolve_scope({{"scope", "  ~/Downloads "}}).value(), dir_.home() / "Downloads");
  // The refusal quotes the expanded path, not the text that was given.
  EXPECT_EQ(resolve_scope({{"scope", "~/.ssh"}}).error(),
            fmt::format("Scope '{}' is a protected location — the Desktop Assistant never searches inside credential "
                        "stores or the Quillmere vault.",
                        (dir_.home() / ".ssh").string()));
  // Takes HOME out of the environment for the rest of the test, so it has to come after the checks
  // that expand a tilde.
  quillmere::testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(resolve_scope(json::object()).error(), "HOME is not set: pass an explicit scope path.");
}

}  // namespace
}  // namespace quillmere::desktop_assistant
