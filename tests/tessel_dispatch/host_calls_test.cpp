// The page's calls on the companion apps' servers and an agent's call through the plugin, against
// a stand-in command-line server (an MCP server built on the SDK) found on a PATH of the test's
// own, and the servers that die in the middle of a call.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "codec/nlohmann_bridge.h"
#include "mcp_host/host_calls.h"
#include "support/temp_dir.h"
#include "tessel_dispatch/plugin.h"

namespace quillmere::tessel_dispatch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

// Gives each test a bin folder of its own at the front of PATH, so an app counts as installed only
// after install() has put its program there. The servers are reached through free functions and
// belong to no fixture, so one left running would carry over into the next test.
class HostCalls : public ::testing::Test {
 protected:
  // /usr/bin and /bin stay on PATH because the installed script has to find node. dir_ is declared
  // before path_, whose value is built from it.
  HostCalls() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") { fs::create_directory(dir_.path() / "bin"); }
  // The destructor's body runs before the members are destroyed, so the servers are stopped while
  // their folder and PATH still stand. Stopping an app that has no session succeeds, so the list
  // needs no check of what was started.
  ~HostCalls() override {
    for (const char* app : {"wordtessel", "gridtessel", "pdftessel"}) (void)mcp_host::mcp_host_shutdown(app);
  }

  void install(const std::string& program) {
    const fs::path script = dir_.path() / "bin" / program;
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete before it is made executable and run. exec replaces the shell with node instead of
    // leaving it as a parent process.
    std::ofstream(script) << "#!/bin/sh\nexec node " << QM_COMPANION_STAND_IN << " \"$@\" --log " << log() << "\n";
    ::chmod(script.c_str(), 0755);
  }

  fs::path log() const { return dir_.path() / "calls.jsonl"; }
  // The calls that reached a stand-in, in order, each {"tool", "arguments", "pid"}.
  std::vector<json> arrivals() const {
    std::vector<json> out;
    // If no call has arrived and the log does not exist, the stream fails to open, the loop does
    // not run and the list is empty.
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  json row(const std::string& app) {
    auto status = mcp_host::mcp_host_status();
    EXPECT_TRUE(status) << status.error();
    for (const json& r : (*status)["profiles"])
      if (r["app_id"] == app) return r;
    // An app without a row gives null, and a field looked up in it is null too, so the caller's
    // comparison fails instead of crashing.
    return nullptr;
  }

  // The arguments the stand-in received, from its one text block.
  static json received(const json& tool_result) {
    // The text block is itself JSON, so it is parsed a second time after the result around it.
    return json::parse(tool_result["content"][0]["text"].get<std::string>());
  }

  TempDir dir_;
  ScopedEnv path_;
};

TEST_F(HostCalls, WithNoAppInstalledNothingStarts) {
  auto status = mcp_host::mcp_host_status();
  ASSERT_TRUE(status) << status.error();
  const json& rows = (*status)["profiles"];
  ASSERT_EQ(rows.size(), 3u);
  const std::pair<std::string, bool> expected[] = {{"wordtessel", true}, {"gridtessel", true}, {"pdftessel", false}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i]["app_id"], expected[i].first);
    EXPECT_EQ(rows[i]["format"], "absent");
    EXPECT_EQ(rows[i]["version"], nullptr);
    EXPECT_EQ(rows[i]["degraded"], false);
    EXPECT_EQ(rows[i]["headless_capable"], true);
    EXPECT_EQ(rows[i]["live_capable"], expected[i].second);
    EXPECT_EQ(rows[i]["session_alive"], false);
    EXPECT_EQ(rows[i]["live_attached"], false);
  }
  // The first ten characters are the brace and the key app_id with its colon, so this pins which
  // key comes first.
  EXPECT_EQ(rows[0].dump().substr(0, 10), R"({"app_id":)");
  EXPECT_EQ(mcp_host::host_call("wordtessel", "get_text", json::object(), mcp_host::CallEffect::ReadOnly).error(),
            "WordTessel is not installed");
  EXPECT_EQ(mcp_host::mcp_host_list_tools("nosuchapp").error(), "unknown app 'nosuchapp'");
  EXPECT_EQ(mcp_host::mcp_host_shutdown("nosuchapp").error(), "unknown app 'nosuchapp'");
  // Stopping a known app that has no session is a success with a null result; only an unknown app
  // is an error.
  EXPECT_EQ(*mcp_host::mcp_host_shutdown("wordtessel"), nullptr);
  EXPECT_EQ(row("wordtessel")["session_alive"], false);
}

TEST_F(HostCalls, AnInstalledAppsServerIsStartedListedCalledAndStopped) {
  install("gridtessel-cli");
  EXPECT_EQ(row("gridtessel")["format"], "deb");
  EXPECT_EQ(row("gridtessel")["version"], "2.1.0-test");
  auto tools = mcp_host::mcp_host_list_tools("gridtessel");
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ((*tools)["app_id"], "gridtessel");
  EXPECT_EQ((*tools)["count"], 2);
  // The second tool has no description, which is reported as null and not left out.
  EXPECT_EQ((*tools)["tools"][1], (json{{"name", "read_range"}, {"description", nullptr},
                                        {"inputSchema", {{"type", "object"}, {"properties", {{"range", {{"type", "string"}}}}}}}}));
  EXPECT_EQ(row("gridtessel")["session_alive"], true);

  auto called = mcp_host::tessel_call_core("gridtessel", "read_range", {{"range", "A1:B2"}}, mcp_host::CallEffect::ReadOnly);
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(received(*called), (json{{"tool", "read_range"}, {"arguments", {{"range", "A1:B2"}}}}));
  EXPECT_EQ((*called)["isError"], false);

  EXPECT_EQ(*mcp_host::mcp_host_shutdown("gridtessel"), nullptr);
  EXPECT_EQ(row("gridtessel")["session_alive"], false);
}

TEST_F(HostCalls, AnAgentsCallPassesTheGateThenReachesTheAppWithoutItsAgentName) {
  install("wordtessel-cli");
  // Only the top-level agentname is taken out; the one under nested belongs to the tool's own data
  // and must arrive. The path also arrives exactly as given.
  auto sent = execute_tessel_tool_blocking("wordtessel", "get_text",
                                           {{"agentname", "a"}, {"path", "x"}, {"nested", {{"agentname", "b"}}}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(received(*sent)["arguments"], (json{{"path", "x"}, {"nested", {{"agentname", "b"}}}}));

  // The dispatcher's road: a call without an agent id stops at the gate and reaches no server.
  (void)mcp_host::mcp_host_shutdown("wordtessel");
  plugins::ToolCall call{.id = "c1", .plugin_id = "wordtessel", .tool_name = "wordtessel_get_text",
                         .parameters = codec::from_json(json::object())};
  auto [category, outcome] = execute_call("wordtessel", plugins::ToolRequest{.call = call, .app = nullptr, .executors = nullptr, .stop = {}});
  EXPECT_EQ(category, plugins::ToolCategory::Read);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "MCP protocol error: [MCP host] refused: the tool call carries no agent id (D4 fail-closed)");
  // The server was stopped before this call, so a dead session here proves that the refused call
  // did not start one.
  EXPECT_EQ(row("wordtessel")["session_alive"], false);
}

TEST_F(HostCalls, AServerThatDiesMidCallFailsItInWordsAndOnlyACallThatChangesNothingRunsAgain) {
  install("gridtessel-cli");
  const std::string died = "MCP server died unexpectedly \u2014 stderr: stand-in: crashing on purpose";
  struct Case {
    std::string tool;  // get_cell reads; set_cell and a tool not in the table may change things
    std::size_t runs;
  };
  // get_cell arrives twice, the first try and one repeat, and the repeat crashes too, so the
  // caller still gets the error. set_cell may have taken effect before the crash, so running it
  // again could apply it twice. An unknown tool is treated the same way.
  for (const Case& c : {Case{"get_cell", 2}, Case{"set_cell", 1}, Case{"no_such_tool", 1}}) {
    SCOPED_TRACE(c.tool);
    // The log is cleared for each row, so the counts below belong to this tool alone.
    fs::remove(log());
    auto crashed = execute_tessel_tool_blocking("gridtessel", c.tool, {{"crash", true}});
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error(), died);
    const auto runs = arrivals();
    EXPECT_EQ(runs.size(), c.runs);
    // The next call starts a fresh server.
    auto next = execute_tessel_tool_blocking("gridtessel", "read_range", {{"range", "A1"}});
    ASSERT_TRUE(next) << next.error();
    const auto after = arrivals();
    std::set<int> pids;
    for (const json& r : after) pids.insert(r["pid"].get<int>());
    // With get_cell there are three arrivals, two crashes and the read_range, and they must come
    // from three different processes.
    EXPECT_EQ(pids.size(), after.size()) << "a server served a call after it died";
  }
}

}  // namespace
}  // namespace quillmere::tessel_dispatch
