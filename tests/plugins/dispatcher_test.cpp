// The tool dispatcher: its argument errors, the bound workspace root, and the sandboxed file
// tools end to end through a real confined executor child.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/nlohmann_bridge.h"
#include "executor/registry.h"
#include "executor/sandboxer.h"
#include "plugins/dispatcher.h"
#include "plugins/sandboxed_fs.h"
#include "plugins/registry.h"
#include "security/token.h"
#include "support/temp_dir.h"

namespace quillmere::plugins {
namespace {

namespace fs = std::filesystem;
using codec::Value;

// The decode result is dereferenced unchecked, so the text has to be valid JSON. The text `null`
// is valid and gives a null Value, which stands for a call without parameters.
Value json(const char* text) { return *codec::decode_text<Value>(text); }

// Fills in both the agent and the session, so a test that needs a call without them has to
// overwrite the fields afterwards, as CallWithoutSessionIsRefused does.
ToolCall call(std::string plugin, std::string tool, const char* params) {
  return ToolCall{.id = "c1", .plugin_id = std::move(plugin), .tool_name = std::move(tool), .parameters = json(params),
                  .agent_id = "ada", .session_id = "s1"};
}

// Each test starts with an empty executor registry of its own. The plugin registry and the session
// bindings are reached through free functions and outlive the fixture, which is why they are set
// up and reset around each test.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    register_plugins(plugin_registry());
    // The lambda captures `this`, so it must not stay installed once the fixture is gone; TearDown
    // replaces it. The second member, empty here, is the look-up of the bound workspace root.
    set_session_bindings([this] { return SessionBindings{registry_, {}}; });
  }
  void TearDown() override { set_session_bindings({}); }
  std::shared_ptr<executor::ExecutorRegistry> registry_ = std::make_shared<executor::ExecutorRegistry>();
};

TEST_F(Dispatch, ArgumentErrors) {
  struct Case {
    const char* plugin;
    const char* tool;
    const char* params;
    const char* error;
  };
  // The two delete rows show the order of the checks: with a path the unknown tool is reported,
  // without one the missing path comes first. A value of the wrong type, such as 5 for data or 7
  // for path, is told the same way as an absent one.
  const Case cases[] = {
      {"sandboxed-fs", "proto_file_write", R"({"path":"/w/a"})", "missing 'data' parameter"},
      {"sandboxed-fs", "proto_file_write", R"({"path":"/w/a","data":5})", "missing 'data' parameter"},
      {"sandboxed-fs", "proto_file_read", R"({"path":7})", "missing 'path' parameter"},
      {"sandboxed-fs", "proto_file_read", R"({"path":null})", "missing 'path' parameter"},
      {"sandboxed-fs", "proto_file_list", "null", "missing 'path' parameter"},
      {"sandboxed-fs", "proto_file_delete", R"({"path":"/w/a"})", "unknown sandboxed_fs tool: proto_file_delete"},
      {"sandboxed-fs", "proto_file_delete", "{}", "missing 'path' parameter"},
      {"voice-video", "start_call", "{}", "Voice & Video Calls is UI-only"},
      {"Memory", "memory_search", "{}", "Unknown plugin: Memory"},
      {"mind-control", "x", "{}", "Unknown plugin: mind-control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + c.tool + " " + c.params);
    ToolResult r = dispatch_tool_call(nullptr, call(c.plugin, c.tool, c.params));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.result.is_null());
    EXPECT_EQ(r.category, ToolCategory::Read);  // also for the write tool: nothing was routed
    EXPECT_EQ(r.call_id, "c1");
  }
  // Nothing reached the routing: not even a denial was audited.
  std::lock_guard lock(registry_->audit()->mutex);
  EXPECT_TRUE(registry_->audit()->sink.chain().records().empty());
}

// The calls plugin is known by both its ids and lists no tool, so the page offers the model none.
TEST_F(Dispatch, VoiceAndVideoCallsIsDescribedWithoutTools) {
  // Both ids give the same record, and its id is `voice-video-calls` in either case: the look-up
  // does not echo the alias it was asked for.
  for (const char* id : {"voice-video-calls", "voice-video"}) {
    SCOPED_TRACE(id);
    auto info = plugin_get_info(id);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (PluginInfo{.id = "voice-video-calls", .name = "Voice & Video Calls", .version = "2.0.0",
                                 .plugin_type = PluginType::BuiltIn, .tools = {}}));
  }
  // The refusal does not depend on the tool's name: ArgumentErrors gets the same text for
  // `start_call` under the shorter id.
  ToolResult r = dispatch_tool_call(nullptr, call("voice-video-calls", "analyze_image", "{}"));
  EXPECT_EQ(r.error, "Voice & Video Calls is UI-only");
}

// The registry is empty, so no executor exists for ada and s1. The refusal travels as data:
// success is true and error stays unset, so a caller has to look for `denied` in the result. The
// empty data string passes the argument check, since only absent or non-string data counts as
// missing.
TEST_F(Dispatch, NoExecutorIsToldInsideASuccessfulResult) {
  ToolResult r = dispatch_tool_call(nullptr, call("sandboxed-fs", "proto_file_write", R"({"path":"/w/a","data":""})"));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.category, ToolCategory::Write);
  EXPECT_EQ(codec::write_compact(r.result),
            R"({"denied":"NoExecutor","hint":"The workspace sandbox is not up for this session — re-bind the )"
            R"(workspace or relaunch the chat, then retry.","path":"/w/a"})");
  EXPECT_FALSE(r.error);
}

// A file call that names no chat session has no sandbox: it is refused in words and never
// routed (no executor is asked, nothing is audited), whichever of the two ids is missing.
TEST_F(Dispatch, CallWithoutSessionIsRefused) {
  // Both ids missing, each one missing alone, then each one empty: an empty string counts as no
  // id.
  const std::pair<std::optional<std::string>, std::optional<std::string>> ids[] = {
      {std::nullopt, std::nullopt}, {"ada", std::nullopt}, {std::nullopt, "s1"}, {"", "s1"}, {"ada", ""}};
  for (const auto& [agent, session] : ids) {
    ToolCall c = call("sandboxed-fs", "proto_file_write", R"({"path":"/w/a","data":"x"})");
    c.agent_id = agent;
    c.session_id = session;
    ToolResult r = dispatch_tool_call(nullptr, c);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, std::string(sandboxed_fs::kNoSessionRefusal));
    // The refusal carries the tool's own category, unlike the argument errors above, which answer
    // Read even for the write tool.
    EXPECT_EQ(r.category, ToolCategory::Write);
  }
  // The records are read under the audit's own mutex, which belongs to the same object as the
  // sink.
  std::lock_guard lock(registry_->audit()->mutex);
  EXPECT_TRUE(registry_->audit()->sink.chain().records().empty());
}

TEST(WorkspaceRoot, Injection) {
  struct Case {
    bool takes;
    std::optional<std::string> bound;
    const char* params;
    const char* expected;  // nullptr: refused
  };
  // The bound root is filled in only when the tool takes one and the caller gave none or a blank
  // one. A given root is trimmed for the comparison but passed on as written: `  /w ` matches `/w`
  // and keeps its blanks. Null parameters become an object to hold the root. Without a bound root
  // there is nothing to compare with, so even `/x` passes unchanged.
  const Case cases[] = {
      {false, "/w", R"({"a":1})", R"({"a":1})"},
      {true, "/w", R"({"a":1})", R"({"a":1,"workspace_root":"/w"})"},
      {true, "/w", "null", R"({"workspace_root":"/w"})"},
      {true, "/w", R"({"workspace_root":"  /w "})", R"({"workspace_root":"  /w "})"},
      {true, "/w", R"({"workspace_root":"   "})", R"({"workspace_root":"/w"})"},
      // Unicode white space is trimmed like ASCII white space.
      {true, "/w", "{\"workspace_root\":\"\u3000/w\u00a0\"}", "{\"workspace_root\":\"\u3000/w\u00a0\"}"},
      {true, "/w", "{\"workspace_root\":\"\u2003\"}", R"({"workspace_root":"/w"})"},
      {true, std::nullopt, R"({"workspace_root":"/x"})", R"({"workspace_root":"/x"})"},
      {true, std::nullopt, R"({"a":1})", R"({"a":1})"},
      {true, "/w", R"({"workspace_root":"/x"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto got = inject_bound_workspace_root(c.takes, c.bound, json(c.params), "tool");
    if (c.expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(codec::write_compact(*got), c.expected);
    } else {
      ASSERT_FALSE(got);
      // The keys come out in alphabetical order here, while the next test expects the error text
      // to keep error_type, param, message.
      EXPECT_EQ(codec::write_compact(got.error()),
                R"({"error_type":"InvalidInput","message":"workspace_root '/x' is not this chat's bound workspace )"
                R"(root ('/w') — omit the param and let the bind provide it, or re-bind the chat if the workspace )"
                R"(genuinely moved.","param":"workspace_root"})");
    }
  }
}

// The refusal reaches the agent as the typed error's text, its fields in their own order.
TEST_F(Dispatch, AForeignRootIsRefusedAsATypedError) {
  // The last `true` of the tool entry is takes_workspace_root, without which the parameters would
  // pass untouched. The execute function succeeds with a null value, so the error checked below
  // can only come from the dispatcher.
  plugin_registry().add(Plugin{.id = "rooted",
                               .describe = [] {
                                 return PluginInfo{.id = "rooted", .tools = {{"t", "d", ToolCategory::Read, false,
                                                                              "read_only", true}}};
                               },
                               .execute = [](const ToolRequest&) -> Outcome { return {ToolCategory::Read, codec::Value()}; }});
  // Replaces the fixture's bindings with a look-up that answers `/w` for whatever agent and
  // session it is asked about, so the call's `/x` clashes with it.
  set_session_bindings([this] {
    return SessionBindings{registry_, [](const std::string&, const std::string&) { return std::string("/w"); }};
  });
  ToolCall call{.id = "c", .plugin_id = "rooted", .tool_name = "t",
                .parameters = json(R"({"workspace_root":"/x"})"), .agent_id = "ada", .session_id = "s1"};
  ToolResult r = dispatch_tool_call(nullptr, call);
  // TearDown resets only the session bindings, so the test has to take its own plugin out of the
  // registry again.
  plugin_registry().remove("rooted");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, R"({"error_type":"InvalidInput","param":"workspace_root","message":"workspace_root '/x' is not )"
                     R"(this chat's bound workspace root ('/w') — omit the param and let the bind provide it, or )"
                     R"(re-bind the chat if the workspace genuinely moved."})");
  // The same error is also kept as an object under `error` in the result, so a reader can pick out
  // one field without parsing the text.
  EXPECT_EQ(codec::to_plain_json(r.result)["error"]["param"], "workspace_root");
}

#ifdef QM_ENGINE_PATH
// A session bound to a confined executor whose whitelist holds one workspace folder.
TEST_F(Dispatch, FileToolsReachRealFilesThroughTheExecutorOnlyInsideTheWorkspace) {
  quillmere::testing::TempDir tmp;
  // The temporary folder is resolved before the names are appended, because canonical() needs an
  // existing path and the two subfolders are not there yet.
  const fs::path work = fs::canonical(tmp.path()) / "work";
  const fs::path outside = fs::canonical(tmp.path()) / "outside";
  fs::create_directories(work);
  fs::create_directories(outside);
  quillmere::testing::write_file(outside / "secret.txt", "secret");
  // Three bytes: a, 0xFF, b. The literal is split because a hex escape takes in every hex digit
  // after it, so an adjoining b would become part of the escape.
  quillmere::testing::write_file(work / "bad.bin", std::string("a\xff" "b", 3));

  const security::Whitelist wl = security::Whitelist{}.with(work, security::AccessMode::ReadWrite);
  auto ex = executor::LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"ada", "s1", wl});
  ASSERT_TRUE(ex) << ex.error();
  security::TokenIssuer issuer;
  // Stored under the same agent and session that call() puts into each request. The token takes
  // its snapshot from the whitelist the child was started with, so both describe one scope.
  registry_->insert("ada", "s1", std::move(*ex), issuer.issue("ada", "s1", wl.snapshot(), std::chrono::seconds(600)));

  auto run = [&](const char* tool, const std::string& params) {
    return dispatch_tool_call(nullptr, call("sandboxed-fs", tool, params.c_str()));
  };
  const std::string file = (work / "notes.md").string();
  // The path is pasted into the JSON text without escaping, so it must not hold a quote or a
  // backslash.
  ToolResult w = run("proto_file_write", R"({"path":")" + file + R"(","data":"hello"})");
  ASSERT_TRUE(w.success);
  EXPECT_EQ(codec::write_compact(w.result), R"({"ok":true})");
  // Read from the disk and not through the tool, so an `ok` without a real write would fail here.
  EXPECT_EQ(quillmere::testing::read_file(file), "hello");

  ToolResult r = run("proto_file_read", R"({"path":")" + file + R"("})");
  EXPECT_EQ(codec::write_compact(r.result), R"({"content":"hello"})");
  EXPECT_EQ(r.category, ToolCategory::Read);
  r = run("proto_file_read", R"({"path":")" + (work / "bad.bin").string() + R"("})");
  // 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD; the letters on both
  // sides are kept and the read does not fail.
  EXPECT_EQ(codec::write_compact(r.result), "{\"content\":\"a\xEF\xBF\xBD" "b\"}");

  ToolResult l = run("proto_file_list", R"({"path":")" + work.string() + R"("})");
  ASSERT_TRUE(l.success);
  ASSERT_TRUE(l.result.find("entries"));
  for (const Value& e : l.result.find("entries")->as_array()) {
    ASSERT_EQ(e.as_object().size(), 2u);  // "is_dir" and "name" only
  }
  // The two entries are bad.bin, placed before the executor started, and notes.md, written through
  // the tool.
  EXPECT_EQ(l.result.find("entries")->as_array().size(), 2u);

  // Outside the whitelist: refused in the child, told to the agent, and nothing written there.
  ToolResult out = run("proto_file_read", R"({"path":")" + (outside / "secret.txt").string() + R"("})");
  // As with a missing executor, a denial is a successful call whose result holds `denied`.
  ASSERT_TRUE(out.success);
  ASSERT_TRUE(out.result.find("denied"));
  EXPECT_NE(out.result.find("hint")->as_string().find("outside this session's file scope"), std::string::npos);
  EXPECT_EQ(out.result.find("content"), nullptr);
  out = run("proto_file_write", R"({"path":")" + (outside / "planted.txt").string() + R"(","data":"x"})");
  ASSERT_TRUE(out.result.find("denied"));
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));

  // Each decision was audited.
  std::lock_guard lock(registry_->audit()->mutex);
  // Six calls ran: two writes, three reads and one listing. The bound is a minimum, so further
  // records do not break the test.
  EXPECT_GE(registry_->audit()->sink.chain().records().size(), 6u);
}
#endif

}  // namespace
}  // namespace quillmere::plugins
