// The boot probe's scenarios and verdict: against answers chosen per scenario, and against the
// real tool dispatcher with the editor plugin.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/log_capture.h"
#include "boot_probe/boot_probe.h"
#include "codec/nlohmann_bridge.h"
#include "editor_plugin/plugin.h"
#include "plugins/registry.h"
#include "support/temp_dir.h"

namespace quillmere::boot_probe {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LogCapture;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

const std::string kRefusal = "InvalidInput: workspace_root is required (this chat has no bound folder)";
const std::string kMismatch = "InvalidInput: /stale/old-root is not this chat's bound workspace root";

plugins::ToolResult answer(bool success, std::string error = "") {
  plugins::ToolResult r;
  r.success = success;
  if (!success) r.error = std::move(error);
  if (success) r.result = codec::from_json(nlohmann::json{{"entries", nlohmann::json::array()}});
  return r;
}

// A probe over stand-ins: each call answered by the scenario's answer, the binder's effects
// recorded, the temporary folder private to the test.
struct Harness {
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  std::map<std::string, plugins::ToolResult> answers;  // by "<session>/<tool>/<has workspace_root>"
  std::vector<plugins::ToolCall> calls;
  Result<nlohmann::json> registry = nlohmann::json::array();
  Status bind_result;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> binds;
  bool bound = false;
  int revokes = 0;

  Harness() {
    answers["probe558-never-bound/workspace_list_directory/0"] = answer(false, kRefusal);
    answers["probe558-bound/workspace_list_directory/0"] = answer(true);
    answers["probe558-bound/workspace_list_directory/1"] = answer(false, kMismatch);
    answers["probe558-never-bound/workspace_read_file/0"] = answer(false, kRefusal);
  }
  ProbeServices services() {
    ProbeServices s;
    s.delay = std::chrono::milliseconds(0);
    s.execute = [this](const plugins::ToolCall& call) {
      calls.push_back(call);
      const bool root = codec::to_json(call.parameters).contains("workspace_root");
      return answers.at(*call.session_id + "/" + call.tool_name + "/" + (root ? "1" : "0"));
    };
    s.list_recent_workspaces = [this] { return registry; };
    s.bind = [this](const std::string&, const std::string&, const std::optional<std::string>& ws,
                    const std::optional<std::string>& eph) -> Status {
      binds.emplace_back(ws, eph);
      if (bind_result) bound = true;
      return bind_result;
    };
    s.is_bound = [this](const std::string&, const std::string&) { return bound; };
    s.revoke = [this](const std::string&, const std::string&) {
      ++revokes;
      bound = false;
    };
    return s;
  }
  fs::path fallback() const { return tmp.path() / "probe558-ws"; }
};

std::vector<std::string> probe_lines(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records())
    if (r.target == kLogTarget) out.push_back(r.text);
  return out;
}

TEST(BootProbe, AllScenariosMeetTheirExpectationsOnAnEmptyRegistry) {
  Harness h;
  LogCapture logs;
  EXPECT_EQ(run_probe(h.services()), 0u);
  const std::string folder = h.fallback().string();
  EXPECT_EQ(probe_lines(logs),
            (std::vector<std::string>{
                "[probe558] boot probe starting (QUILLMERE_PROBE558=1)",
                "[probe558] S1 | success=false error=" + kRefusal + " verdict=PASS",
                "[probe558] S2 | the registry is empty — the EPHEMERAL fallback binds " + folder,
                R"([probe558] S2 | success=true result={"entries":[]} verdict=PASS)",
                "[probe558] S3 | success=false error=" + kMismatch + " verdict=PASS",
                "[probe558] S4 | success=false error=" + kRefusal + " verdict=PASS",
                "[probe558] VERDICT | PASS — the tool-contract honesty holds END-TO-END on the live runtime (the "
                "fallthrough is dead, the injection serves, the mismatch refuses, the gate precedes the resolver)"}));
  EXPECT_EQ(read_file(h.fallback() / "probe.txt"), "probe558\n");
  ASSERT_EQ(h.binds.size(), 1u);
  EXPECT_EQ(h.binds[0], std::make_pair(std::optional<std::string>(), std::optional<std::string>(folder)));
  EXPECT_EQ(h.revokes, 1);
  // The calls as the dispatcher gets them.
  ASSERT_EQ(h.calls.size(), 4u);
  EXPECT_EQ(h.calls[0].id, "probe558-probe558-never-bound-workspace_list_directory");
  EXPECT_EQ(h.calls[0].plugin_id, "thimraeditor");
  EXPECT_EQ(h.calls[0].agent_id, "probe558-agent");
  EXPECT_EQ(h.calls[0].workspace_scope, std::nullopt);
  EXPECT_EQ(codec::to_json(h.calls[3].parameters), (nlohmann::ordered_json{{"relative_path", "/etc/passwd"}}));
  // A second run reuses the folder and writes its file again.
  std::filesystem::remove(h.fallback() / "probe.txt");
  EXPECT_EQ(run_probe(h.services()), 0u);
  EXPECT_EQ(read_file(h.fallback() / "probe.txt"), "probe558\n");
}

// The first registered workspace whose folder exists is bound; missing folders are passed over,
// and a registry of missing folders only falls back to the temporary folder.
TEST(BootProbe, RegistryFolderIsChosenWhenOneExists) {
  Harness h;
  h.registry = nlohmann::json::array({{{"workspace_id", "ws-gone"}, {"last_known_path", "/no/such/folder"}},
                                      {{"workspace_id", "ws-here"}, {"last_known_path", h.tmp.path().string()}}});
  LogCapture logs;
  EXPECT_EQ(run_probe(h.services()), 0u);
  ASSERT_EQ(h.binds.size(), 1u);
  EXPECT_EQ(h.binds[0].first, "ws-here");
  EXPECT_EQ(h.binds[0].second, std::nullopt);
  for (const auto& line : probe_lines(logs)) EXPECT_EQ(line.find("EPHEMERAL"), std::string::npos) << line;

  Harness missing;
  missing.registry = nlohmann::json::array({{{"workspace_id", "ws-gone"}, {"last_known_path", "/no/such/folder"}}});
  EXPECT_EQ(run_probe(missing.services()), 0u);
  ASSERT_EQ(missing.binds.size(), 1u);
  EXPECT_EQ(missing.binds[0].second, missing.fallback().string());

  Harness unreadable;
  unreadable.registry = fail(std::string("registry unreadable"));
  LogCapture warned;
  EXPECT_EQ(run_probe(unreadable.services()), 0u);
  EXPECT_TRUE(warned.contains("[probe558] S2 | the registry read failed: registry unreadable"));
}

TEST(BootProbe, MissedExpectationsAreCountedInTheVerdict) {
  {
    // "not a directory" in S1's error fails it even with the other two words present; S2 fails.
    Harness h;
    h.answers["probe558-never-bound/workspace_list_directory/0"] = answer(false, kRefusal + ": not a directory");
    h.answers["probe558-bound/workspace_list_directory/0"] = answer(false, "no executor");
    LogCapture logs;
    EXPECT_EQ(run_probe(h.services()), 2u);
    EXPECT_TRUE(logs.contains("[probe558] S2 | success=false result=null verdict=FAIL"));
    EXPECT_TRUE(logs.contains("[probe558] VERDICT | FAIL — 2 scenario(s) off-expectation"));
    for (const auto& r : logs.records())
      if (r.text.starts_with("[probe558] VERDICT")) {
        EXPECT_EQ(r.level, spdlog::level::err);
      }
  }
  {
    // A workspace tool that runs for an unbound session fails S1 and S4.
    Harness h;
    h.answers["probe558-never-bound/workspace_list_directory/0"] = answer(true);
    h.answers["probe558-never-bound/workspace_read_file/0"] = answer(true);
    EXPECT_EQ(run_probe(h.services()), 2u);
  }
}

TEST(BootProbe, FailedBindSkipsTheBoundScenarios) {
  Harness h;
  h.bind_result = fail(std::string("no sandbox child could start"));
  LogCapture logs;
  EXPECT_EQ(run_probe(h.services()), 0u);
  EXPECT_TRUE(logs.contains("[probe558] S2 | SKIP (the bind failed: no sandbox child could start)"));
  EXPECT_TRUE(logs.contains("[probe558] S3 | SKIP (S2 did not bind — the mismatch needs the bound session)"));
  EXPECT_EQ(h.calls.size(), 2u);  // S1 and S4 only
  EXPECT_EQ(h.revokes, 1);        // revoked whether or not the bind held
}

TEST(BootProbe, StoppedDuringItsWaitItDoesNothing) {
  Harness h;
  ProbeServices s = h.services();
  s.delay = std::chrono::hours(1);
  std::stop_source stop;
  stop.request_stop();
  LogCapture logs;
  EXPECT_EQ(run_probe(s, stop.get_token()), std::nullopt);
  EXPECT_TRUE(probe_lines(logs).empty());
  EXPECT_TRUE(h.calls.empty());
}

TEST(BootProbe, VariableStartsItWhenItReadsAsText) {
  EXPECT_FALSE(probe_requested(nullptr));
  EXPECT_TRUE(probe_requested(""));
  EXPECT_TRUE(probe_requested("1"));
  EXPECT_FALSE(probe_requested("\xff\xfe"));
}

// With the real dispatcher and editor plugin, the refusals of an unbound session are the ones the
// probe looks for (a bind, which needs the program's own executor child, is left out here).
TEST(BootProbe, RealDispatcherRefusesUnboundSessionsAsExpected) {
  quillmere::testing::TempDataDir data;
  editor_plugin::register_plugins(plugins::plugin_registry());
  ProbeServices s = live_services(nullptr);
  s.delay = std::chrono::milliseconds(0);
  s.bind = [](const std::string&, const std::string&, const std::optional<std::string>&,
              const std::optional<std::string>&) -> Status { return fail(std::string("not in this test")); };
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  LogCapture logs;
  EXPECT_EQ(run_probe(s), 0u) << ::testing::PrintToString(probe_lines(logs));
}

}  // namespace
}  // namespace quillmere::boot_probe
