// The desktop assistant's command runs: the shell switch, the approval of the exact command line
// and its environment, the refused variables, the empty standard input, the default budget, the
// run events through the dispatcher and the stop command's gate.
#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "codec/nlohmann_bridge.h"
#include "desktop_assistant/commands.h"
#include "desktop_assistant/plugin.h"
#include "desktop_assistant/shell.h"
#include "plugins/dispatcher.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::write_file;

// The approver and the time are the same for every proof, so the token alone decides whether a
// case is approved.
utils::ApprovalProof approved(std::string token) {
  return utils::ApprovalProof{.approved_by = "user", .approved_at = "2026-12-31T23:00:00Z", .approval_token = token};
}

class Shell : public ::testing::Test {
 protected:
  // Each agent's bindings are files that must exist before its first call. "ada" has the
  // assistant's shell switched on, "off" has the editor's switched off, and the "nobody" used
  // further down has no file at all.
  void SetUp() override {
    write_file(dir_.data() / "agents/ada/plugin_bindings.json",
               R"({"bindings":[{"plugin_id":"desktop-assistant","config":{"shell_enabled":true}}]})");
    write_file(dir_.data() / "agents/off/plugin_bindings.json",
               R"({"bindings":[{"plugin_id":"thimraeditor","config":{"workspace_shell_enabled":false}}]})");
    desktop_assistant::register_plugins(plugins::plugin_registry());
    plugins::set_tool_intercept(&intercept);
  }
  // The hook is set through a free function and not on the fixture, so without this reset it would
  // stay in place for the tests that run next.
  void TearDown() override { plugins::set_tool_intercept({}); }
  // Calls go through the dispatcher, not straight to the tool, so the intercept and the approval
  // take part. The fixed id "call-7" is what the event checks rely on: it comes back in the
  // payload and in the name "run-output-call-7".
  plugins::ToolResult call(const std::string& agent, json params, std::optional<utils::ApprovalProof> proof) {
    plugins::ToolCall c{.id = "call-7", .plugin_id = "desktop-assistant", .tool_name = "run_command",
                        .parameters = codec::from_json(params), .agent_id = agent, .approval = std::move(proof)};
    return plugins::dispatch_tool_call(&app_, c);
  }
  quillmere::testing::TempDataDir dir_;
  app::HeadlessAppHandle app_;
};

TEST_F(Shell, AnApprovedRunHasEmptyInputItsEnvironmentAndADefaultBudget) {
  const std::map<std::string, std::string> env{{"GREETING", "hi"}};
  // `cat` on an empty input ends at once and prints nothing, so the output is the echo's "hi\n"
  // alone. If the run had an open input, `cat` would wait on it.
  const std::string command = "cat; echo \"$GREETING\"";
  // The token is computed from the same command and map that are sent as parameters; a difference
  // in either would be refused.
  auto r = call("ada", {{"command", command}, {"env", env}}, approved(run_approval_token(command, env)));
  ASSERT_TRUE(r.success) << r.error.value_or("");
  const json result = codec::to_plain_json(r.result);
  EXPECT_EQ(result["stdout"], "hi\n");
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_EQ(result["killed_by_timeout"], false);
  const auto records = app_.records();
  // Stops the test before records[0] and records[1] are indexed. More records may follow, so the
  // count is a lower bound.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].event, "run-command-started");
  EXPECT_EQ(records[0].payload["call_id"], "call-7");
  EXPECT_EQ(records[0].payload["agent"], "ada");
  // The call sends no timeout_s, so the started event has to carry the default.
  EXPECT_EQ(records[0].payload["timeout_s"], kDefaultTimeoutSeconds);
  EXPECT_EQ(records[1].event, "run-output-call-7");
  EXPECT_EQ(records[1].payload, (json{{"chunk", "hi\n"}, {"stream", "stdout"}}));
}

TEST_F(Shell, RefusalsStartNothing) {
  const std::string command = "echo x";
  struct Case {
    std::string agent;
    json params;
    std::optional<utils::ApprovalProof> proof;
    // A prefix of the expected error, so the rest of the message may change without breaking the
    // case.
    std::string starts;
  };
  const std::map<std::string, std::string> env{{"A", "1"}};
  // The "off" row carries a matching token, so the switch alone refuses it. The rows with the
  // token "any" expect an error about the variable, the timeout or the command and not about
  // approval, which shows that the arguments are checked before the token.
  const Case cases[] = {
      {"off", {{"command", command}}, approved(run_approval_token(command, std::nullopt)), std::string(kShellDisabled)},
      {"ada", {{"command", command}}, std::nullopt, "Refused: run_command runs with your full permissions"},
      {"ada", {{"command", command}}, approved(run_approval_token("echo y", std::nullopt)), "Refused: run_command"},
      // The approval of the command alone does not cover a variable added to it.
      {"ada", {{"command", command}, {"env", env}}, approved(run_approval_token(command, std::nullopt)), "Refused:"},
      {"ada", {{"command", command}, {"env", {{"LD_PRELOAD", "/tmp/x.so"}}}}, approved("any"), "env LD_PRELOAD is refused"},
      {"ada", {{"command", command}, {"env", {{"PATH", "/tmp/evil"}}}}, approved("any"), "env PATH is refused"},
      {"ada", {{"command", command}, {"env", {{"BASH_ENV", "/tmp/rc"}}}}, approved("any"), "env BASH_ENV is refused"},
      {"ada", {{"command", command}, {"timeout_s", 0}}, approved("any"), "timeout_s must be at least 1"},
      {"ada", {{"command", "  "}}, approved("any"), "Missing required parameter: command"},
  };
  for (const Case& c : cases) {
    auto r = call(c.agent, c.params, c.proof);
    EXPECT_FALSE(r.success) << c.params.dump();
    EXPECT_TRUE(r.error.value_or("").starts_with(c.starts)) << c.params.dump() << ": " << r.error.value_or("");
  }
  // One app handle served all the rows, so a single started event from any of them would show up
  // here.
  EXPECT_TRUE(app_.records().empty());
  // "BASH_FUNC_ls%%" has the form in which bash exports a function, so a variable like it could
  // redefine `ls` inside the command.
  for (const char* name : {"LD_LIBRARY_PATH", "LD_AUDIT", "ENV", "BASH_FUNC_ls%%", "IFS", "PROMPT_COMMAND"})
    EXPECT_TRUE(env_name_refused(name)) << name;
  // "OLDPATH" ends in "PATH" and is still accepted, so the refusal of PATH must not become a
  // suffix match.
  for (const char* name : {"LANG", "GREETING", "OLDPATH"}) EXPECT_FALSE(env_name_refused(name)) << name;
}

TEST_F(Shell, TheTokenIsTheEditorsForACommandAlone) {
  // sha256("echo hi"), the token the editor's unconfined shell gives the same command line.
  EXPECT_EQ(run_approval_token("  echo hi ", std::nullopt),
            "sha256:56a79f3b115448072387c2480044bfa2cf8f90e4f5fddd8c943b4e051b81f80b");
  // An empty map and no map give one token, so it makes no difference to the approval whether the
  // caller sends an empty env or leaves it out.
  EXPECT_EQ(run_approval_token("echo hi", std::map<std::string, std::string>{}), run_approval_token("echo hi", std::nullopt));
  // The name is the same and just the value goes from 1 to 2, so the token has to cover values as
  // well as names.
  EXPECT_NE(run_approval_token("echo hi", std::map<std::string, std::string>{{"A", "1"}}),
            run_approval_token("echo hi", std::map<std::string, std::string>{{"A", "2"}}));
  // The page computes the same digest: names in byte order (U+FFFD before U+1F600, unlike UTF-16
  // order), values kept as they are, white space included.
  EXPECT_EQ(run_approval_token(" echo $B\n", std::map<std::string, std::string>{
                                                {"B", "2 "}, {"A", "1"}, {"\xF0\x9F\x98\x80", "y"}, {"\xEF\xBF\xBD", "x"}}),
            "sha256:3f0ab3d78dd046fe98be423d4b8485838791bac68449c0d608adb3873dc29db9");
}

TEST_F(Shell, StopIsGatedByEitherShellSwitch) {
  // No such run was started, so the error tells which check answered: the switch's message here
  // means the gate comes before the lookup of the run.
  EXPECT_EQ(run_command_stop("rc-999999", "off").error(), std::string(kShellDisabled));
  // The editor's switch is on by default, so an agent without bindings may stop its runs.
  EXPECT_EQ(run_command_stop("rc-999999", "nobody").error(), "no such run: rc-999999 (unknown or already finished)");
  // The lookup's error shows that "ada" got past the gate.
  EXPECT_EQ(run_command_stop("rc-999999", "ada").error(), "no such run: rc-999999 (unknown or already finished)");
}

}  // namespace
}  // namespace quillmere::desktop_assistant
