// The plugin interface as the dispatcher uses it: a registered plugin is reached by its id and its
// aliases, re-registering replaces it, an unknown or execute-less plugin answers as an unknown id,
// and after a successful call the plugin alone says which workspace files changed.
#include <gtest/gtest.h>

#include <atomic>

#include "app/headless_app_handle.h"
#include "codec/nlohmann_bridge.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"
#include "workspace_v1/file_events.h"

namespace quillmere::plugins {
namespace {

using codec::Value;

ToolCall call(std::string plugin, std::string tool, const char* params = "{}") {
  return ToolCall{.id = "c1", .plugin_id = std::move(plugin), .tool_name = std::move(tool),
                  .parameters = *codec::decode_text<Value>(params), .agent_id = "ada", .session_id = "s1"};
}

// What the probe plugin saw and what it answers.
struct Probe {
  std::atomic<int> executed{0};
  std::atomic<int> asked_changes{0};
  std::string last_params;
  ToolCategory category = ToolCategory::Write;
  bool succeed = true;
};

Plugin probe_plugin(Probe& probe, std::string id = "probe", std::vector<std::string> aliases = {"old-probe"}) {
  return Plugin{
      .id = std::move(id),
      .aliases = std::move(aliases),
      .describe = [] {
        return PluginInfo{.id = "probe", .name = "Probe", .version = "1.0.0",
                          .tools = {{"touch", "Touch a file.", ToolCategory::Write, false, "read_write", true}}};
      },
      .execute = [&probe](const ToolRequest& r) -> Outcome {
        ++probe.executed;
        probe.last_params = codec::write_compact(r.call.parameters);
        if (!probe.succeed) return {probe.category, fail("it broke")};
        return {probe.category, *codec::decode_text<Value>(R"({"done":true})")};
      },
      .files_changed = [&probe](const ChangeQuery& q) {
        ++probe.asked_changes;
        workspace_v1::ToolFileChanges changes;
        workspace_v1::WorkspaceFileChangedPayload p;
        p.workspace_scope = q.workspace_scope;
        p.workspace_root = q.parameters.value("workspace_root", "");
        p.relative_path = "a.txt";
        p.absolute_path = p.workspace_root + "/a.txt";
        p.kind = q.result.value("done", false) ? workspace_v1::WorkspaceFileChangeKind::Create
                                               : workspace_v1::WorkspaceFileChangeKind::Edit;
        changes.changed = p;
        return changes;
      }};
}

class Interface : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_v1::reset_emission_guard_for_tests();
    register_plugins(plugin_registry());
    plugin_registry().add(probe_plugin(probe_));
    set_session_bindings([] {
      return SessionBindings{nullptr, [](const std::string&, const std::string&) -> std::optional<std::string> {
                               return "/bound";
                             }};
    });
  }
  void TearDown() override {
    plugin_registry().remove("probe");
    plugin_registry().remove("probe-two");
    set_session_bindings({});
  }
  std::vector<app::HeadlessAppHandle::Record> file_events() const {
    std::vector<app::HeadlessAppHandle::Record> out;
    for (auto& r : handle_.records())
      if (r.event == workspace_v1::kWorkspaceFileChangedEvent) out.push_back(r);
    return out;
  }
  Probe probe_;
  app::HeadlessAppHandle handle_;
};

TEST_F(Interface, IdsAndAliasesReachTheRegisteredPlugin) {
  for (const char* asked : {"probe", "old-probe"}) {
    SCOPED_TRACE(asked);
    ToolResult r = dispatch_tool_call(nullptr, call(asked, "touch"));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.plugin_id, asked);  // copied from the call, alias or not
    EXPECT_EQ(r.category, ToolCategory::Write);
    // The description's tool takes the workspace root: the bound one was added.
    EXPECT_EQ(probe_.last_params, R"({"workspace_root":"/bound"})");
    // The look-ups answer the plugin's own id for an alias too.
    EXPECT_EQ(plugin_info_for(asked)->id, "probe");
    EXPECT_EQ(plugin_get_info(asked)->id, "probe");
  }
  EXPECT_EQ(probe_.executed, 2);
  // A listed plugin outside the page's fixed order comes after it.
  auto listed = registered_plugins();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back().id, "probe");
}

TEST_F(Interface, RegisteringAgainReplacesAndAnIdBeatsAnAlias) {
  Probe second;
  plugin_registry().add(probe_plugin(second, "probe", {}));
  EXPECT_TRUE(dispatch_tool_call(nullptr, call("probe", "touch")).success);
  EXPECT_EQ(probe_.executed, 0);
  EXPECT_EQ(second.executed, 1);
  // The replacement dropped the alias.
  EXPECT_EQ(dispatch_tool_call(nullptr, call("old-probe", "touch")).error, "Unknown plugin: old-probe");
  // Another plugin claiming "probe" as an alias does not take the id from its owner.
  Probe third;
  plugin_registry().add(probe_plugin(third, "probe-two", {"probe"}));
  dispatch_tool_call(nullptr, call("probe", "touch"));
  EXPECT_EQ(second.executed, 2);
  EXPECT_EQ(third.executed, 0);
}

TEST_F(Interface, UnknownAnswersAsBefore) {
  plugin_registry().add(Plugin{.id = "described-only", .describe = [] { return PluginInfo{.id = "described-only"}; }});
  struct Case {
    const char* plugin;
    const char* error;
  };
  const Case cases[] = {
      {"nobody", "Unknown plugin: nobody"},
      {"PROBE", "Unknown plugin: PROBE"},
      {"", "Unknown plugin: "},
      {"described-only", "Unknown plugin: described-only"},  // no execute
      {"memory", "Unknown plugin: memory"},                  // its tools are not built
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    ToolResult r = dispatch_tool_call(&handle_, call(c.plugin, "touch"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.category, ToolCategory::Read);
    EXPECT_TRUE(r.result.is_null());
  }
  plugin_registry().remove("described-only");
  plugin_registry().remove("probe");
  EXPECT_EQ(dispatch_tool_call(nullptr, call("probe", "touch")).error, "Unknown plugin: probe");
  EXPECT_FALSE(plugin_info_for("old-probe"));
  EXPECT_TRUE(file_events().empty());
}

TEST_F(Interface, FilesChangedAreThePluginsAnswer) {
  struct Case {
    const char* name;
    ToolCategory category;
    bool succeed;
    bool asked;  // the plugin is asked and its payload emitted
  };
  const Case cases[] = {
      {"write", ToolCategory::Write, true, true},
      {"execute", ToolCategory::Execute, true, true},
      {"read", ToolCategory::Read, true, false},
      {"failed write", ToolCategory::Write, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_v1::reset_emission_guard_for_tests();
    app::HeadlessAppHandle handle;
    probe_.asked_changes = 0;
    probe_.category = c.category;
    probe_.succeed = c.succeed;
    ToolCall tc = call("old-probe", "touch");
    tc.workspace_scope = "ws1";
    dispatch_tool_call(&handle, tc);
    EXPECT_EQ(probe_.asked_changes, c.asked ? 1 : 0);
    std::vector<app::HeadlessAppHandle::Record> events;
    for (auto& r : handle.records())
      if (r.event == workspace_v1::kWorkspaceFileChangedEvent) events.push_back(r);
    if (!c.asked) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    // The plugin saw the parameters the tool ran with and the tool's result.
    EXPECT_EQ(events[0].payload["absolute_path"], "/bound/a.txt");
    EXPECT_EQ(events[0].payload["kind"], "create");
    EXPECT_EQ(events[0].payload["workspace_scope"], "ws1");
  }
}

// The sandboxed file tools change files yet tell the workspace nothing: no plugin of theirs
// answers files_changed, so a successful write emits no event (as before the interface).
TEST_F(Interface, SandboxedWriteEmitsNothing) {
  ToolResult r = dispatch_tool_call(&handle_, call("sandboxed-fs", "proto_file_write", R"({"path":"/w/a","data":""})"));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.category, ToolCategory::Write);
  EXPECT_TRUE(file_events().empty());
}

}  // namespace
}  // namespace quillmere::plugins
