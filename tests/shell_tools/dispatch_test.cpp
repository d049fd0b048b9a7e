// The shell and terminal tools through the tool dispatcher: argument checks before any terminal
// is touched, the shell switch and the sandbox requirement, the unconfined run only with the
// user's approval of its exact command, and the run's events.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "app/headless_app_handle.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "crypto/digest.h"
#include "plugins/dispatcher.h"
#include "shell_tools/dispatch.h"
#include "shell_tools/entry_points.h"
#include "support/temp_dir.h"

namespace quillmere::shell_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shared ground for the tests below. gtest builds a new fixture object for each test, so the
// workspace, the whitelist and the recorded events start empty each time. The dispatcher's hooks
// live outside the object, so SetUp and TearDown have to set and clear them in pairs.
class ShellTools : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins::set_tool_intercept(&intercept);
    // The data root is made canonical before "ws" is added, because canonical() needs a path that
    // exists and the workspace is only created on the next line. Tests compare the output of pwd
    // with ws_, so a symlink in the temporary folder's path would otherwise make equal folders
    // look different.
    ws_ = fs::canonical(data_.root()) / "ws";
    fs::create_directories(ws_);
    // The lambdas capture the fixture and read ws_ and whitelist_ when they are called, not now. A
    // test can therefore set whitelist_ after SetUp and the next call sees it.
    plugins::set_session_bindings([this] {
      return plugins::SessionBindings{
          nullptr, [this](const std::string&, const std::string&) { return std::optional<std::string>(ws_.string()); },
          [this](const std::string&, const std::string&) { return whitelist_; }};
    });
  }
  // The bindings hold a pointer to this fixture, which is destroyed after the test. Left in place,
  // they would dangle for whatever dispatches next in the process.
  void TearDown() override {
    plugins::set_tool_intercept(nullptr);
    plugins::set_session_bindings(nullptr);
  }
  // Sends one call through the real dispatcher under fixed ids. The tests rely on these values:
  // "call-1" and "agent" come back in the started event, and "agent" with "thimraeditor" select
  // the bindings file that switches the shell off. Without a third argument the call carries no
  // proof at all.
  plugins::ToolResult call(const std::string& tool, json params, std::optional<utils::ApprovalProof> approval = {}) {
    plugins::ToolCall c;
    c.id = "call-1";
    c.plugin_id = "thimraeditor";
    c.tool_name = tool;
    c.parameters = codec::from_json(params);
    c.agent_id = "agent";
    c.session_id = "s1";
    c.approval = std::move(approval);
    return plugins::dispatch_tool_call(app_.get(), c);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& r : app_->records()) names.push_back(r.event);
    return names;
  }
  // Proof of a bare command line, with the token made by the program's own function. It covers no
  // variables and no folder, so a call that adds either needs the overload below.
  static utils::ApprovalProof approved(const std::string& command) {
    return {"user", "2026-12-31T20:00:00Z", approval_token_for(command)};
  }
  // The card's proof of a command with the variables it adds and the folder it names, in the
  // page's form: the line, then a NUL and "NAME=value" for each variable in name order, then two
  // NULs and the folder.
  static utils::ApprovalProof approved(const std::string& command, const std::map<std::string, std::string>& env,
                                       const std::optional<std::string>& folder = std::nullopt) {
    // Built by hand rather than with the program's function, so the tests compare two separate
    // computations. For "echo $A" with A=1 the hashed text is the line, one NUL, then "A=1"; with
    // no variables and no folder it is the line alone.
    std::string text = command;
    // The map iterates in name order, whatever order the caller wrote. The NUL is made with the
    // count constructor because a "\0" literal would be read as an empty C string and add nothing.
    for (const auto& [name, value] : env) text += std::string(1, '\0') + name + "=" + value;
    if (folder) text += std::string(2, '\0') + *folder;
    std::string token = "sha256:";
    // Two lower-case digits per byte, padded with zero, so the token has 64 digits after its
    // prefix. Without the padding a byte such as 0x0a would shorten it and no comparison would
    // match.
    for (std::uint8_t b : crypto::sha256(text)) token += fmt::format("{:02x}", b);
    return {"user", "2026-12-31T20:00:00Z", token};
  }
  testing::TempDataDir data_;
  fs::path ws_;
  // Empty unless a test fills it, which is the state in which sandboxed runs are expected to
  // answer kNoExecutor.
  std::optional<security::Whitelist> whitelist_;
  std::shared_ptr<app::HeadlessAppHandle> app_ = std::make_shared<app::HeadlessAppHandle>();
};

TEST_F(ShellTools, ArgumentsAreCheckedBeforeAnyTerminal) {
  struct Case {
    std::string tool;
    json params;
    std::string error;
  };
  // The rows go from missing arguments to well-formed calls that fail later. A pty_id of the
  // string "1" counts as missing, since a number is required, while 42 passes that check and fails
  // in the lookup. A command of two spaces counts as no command. The last two rows have usable
  // commands and stop at kNoExecutor.
  const Case cases[] = {
      {"shell_send", {{"pty_id", 1}}, "Missing required parameter: data"},
      {"shell_send", {{"data", "ls\n"}}, "Missing required parameter: pty_id (see shell_list)"},
      {"shell_stop", {{"pty_id", "1"}}, "Missing required parameter: pty_id (see shell_list)"},
      {"shell_send", {{"pty_id", 42}, {"data", "x"}}, "no such interactive shell: 42 (unknown or already ended)"},
      {"shell_read", json::object(), "no live interactive shell for this agent — spawn one with shell_run_interactive first"},
      {"shell_run_interactive", {{"command", "  "}}, "Missing required parameter: command"},
      {"shell_run_interactive", {{"command", "bash"}}, std::string(kNoExecutor)},
      {"shell_run", {{"command", "ls"}}, std::string(kNoExecutor)},
  };
  for (const Case& c : cases) {
    plugins::ToolResult r = call(c.tool, c.params);
    EXPECT_FALSE(r.success) << c.tool;
    EXPECT_EQ(r.error, c.error) << c.tool << " " << c.params;
  }
  // Listing with nothing running is a success with empty arrays, unlike shell_read above, which
  // reports the lack of a shell as an error.
  plugins::ToolResult list = call("shell_list", json::object());
  ASSERT_TRUE(list.success);
  EXPECT_EQ(codec::to_plain_json(list.result), (json{{"runs", json::array()}, {"ptys", json::array()}, {"count", 0}}));
  EXPECT_EQ(list.category, plugins::ToolCategory::Execute);
  // Records accumulate over the whole test, so this also covers the refused calls in the loop.
  EXPECT_TRUE(app_->records().empty());
}

TEST_F(ShellTools, ShellSwitchedOffRefusesEveryRunBeforeItStarts) {
  // The folder and the plugin_id must match the ids that call() sends, or the switch would not
  // apply to these calls.
  testing::write_file(data_.data() / "agents" / "agent" / "plugin_bindings.json",
                      R"({"bindings": [{"plugin_id": "thimraeditor", "config": {"workspace_shell_enabled": false}}]})");
  // A writable workspace is whitelisted and the proof in the loop matches the command, so the
  // switch is the one thing left to refuse the runs.
  whitelist_ = security::Whitelist{}.with(ws_, security::AccessMode::ReadWrite);
  for (const char* tool : {"shell_run", "shell_run_privileged", "shell_run_interactive"}) {
    plugins::ToolResult r = call(tool, {{"command", "echo hi"}}, approved("echo hi"));
    EXPECT_FALSE(r.success) << tool;
    EXPECT_EQ(r.error, std::string(kShellOff)) << tool;
  }
  EXPECT_TRUE(app_->records().empty());
}

TEST_F(ShellTools, PrivilegedRunsOnlyTheApprovedCommand) {
  const std::string cmd = "echo hi; pwd";
  struct Case {
    std::optional<utils::ApprovalProof> approval;
    std::string why;
  };
  // Each row spoils one part of an otherwise good proof: no proof, an empty approver, a token for
  // a different line, and no token.
  const Case refused[] = {
      {std::nullopt, "no proof"},
      {utils::ApprovalProof{"", "2026-12-31T20:00:00Z", approval_token_for(cmd)}, "nobody approved"},
      {approved("echo hi"), "another command"},
      {utils::ApprovalProof{"user", "2026-12-31T20:00:00Z", std::nullopt}, "no token"},
  };
  for (const Case& c : refused) {
    plugins::ToolResult r = call("shell_run_privileged", {{"command", cmd}}, c.approval);
    EXPECT_FALSE(r.success) << c.why;
    EXPECT_NE(r.error->find("approved this exact command"), std::string::npos) << c.why << ": " << *r.error;
  }
  // The proof matches this command exactly, so the refusal comes from the path it mentions;
  // approval does not lift that rule.
  plugins::ToolResult ssh = call("shell_run_privileged", {{"command", "cat ~/.ssh/id"}}, approved("cat ~/.ssh/id"));
  EXPECT_NE(ssh.error->find("references an .ssh directory"), std::string::npos);
  EXPECT_TRUE(app_->records().empty());

  // The command is sent with spaces around it while the proof covers the trimmed line, so the run
  // is accepted only if trimming comes before the token comparison. The variable has to be in the
  // proof as well.
  plugins::ToolResult ok = call("shell_run_privileged", {{"command", "  " + cmd + " "}, {"env", {{"GOPATH", "/x"}}}},
                                approved(cmd, {{"GOPATH", "/x"}}));
  ASSERT_TRUE(ok.success) << ok.error.value_or("");
  json result = codec::to_plain_json(ok.result);
  EXPECT_EQ(result["output"], "hi\n" + ws_.string() + "\n");  // the bound root is the working folder
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_FALSE(result["sandbox_applied"]);
  auto records = app_->records();
  // Fatal on purpose: records[0] is read next, and a run that prints must leave a started event
  // and at least one output event.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].event, "run-command-started");
  EXPECT_EQ(records[0].payload["call_id"], "call-1");
  EXPECT_EQ(records[0].payload["agent"], "agent");
  EXPECT_EQ(records[0].payload["run_id"], result["run_id"]);
  EXPECT_TRUE(app::payload_fits_catalog(records[0].event, records[0].payload)) << records[0].payload;
  // Output may arrive in any number of chunks, so the pieces are joined before comparing. Every
  // record after the first must be output of this same run, since its name carries the run_id from
  // the result.
  std::string streamed;
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].event, "run-output-" + result["run_id"].get<std::string>());
    EXPECT_TRUE(app::payload_fits_catalog(records[i].event, records[i].payload));
    streamed += records[i].payload["chunk"].get<std::string>();
  }
  EXPECT_EQ(streamed, "hi\n" + ws_.string() + "\n");
}

// The approval covers the command, the variables the agent adds and the folder it names: a proof
// of any other combination starts nothing, and variables that choose which program runs are
// refused even with a proof that names them (the agent's own "git" first on PATH never runs).
TEST_F(ShellTools, PrivilegedApprovalCoversEnvironmentAndFolder) {
  fs::create_directories(ws_ / "sub");
  const std::string planted = (data_.root() / "planted").string();
  testing::write_file(ws_ / "bin" / "git", "#!/bin/sh\necho agent > '" + planted + "'\n");
  fs::permissions(ws_ / "bin" / "git", fs::perms::owner_all);
  struct Case {
    std::string what;
    json params;
    utils::ApprovalProof approval;
    std::string error;
  };
  // The workspace's bin comes first, so a lookup through this PATH would find the planted git
  // before the system's.
  const std::string bin_path = (ws_ / "bin").string() + ":/usr/bin:/bin";
  // The first four rows are refused by variable name. The first has a proof without PATH and still
  // gets the PATH message, so the name check comes before the token check. The last four use
  // harmless values and fail on the token: for A=2 the hashed text ends in "A=2", while the
  // approved one ends in "A=1".
  const Case refused[] = {
      {"PATH, approved as the bare command", {{"command", "git --version"}, {"env", {{"PATH", bin_path}}}},
       approved("git --version"), "env PATH is refused"},
      {"PATH to the agent's own git", {{"command", "git --version"}, {"env", {{"PATH", bin_path}}}},
       approved("git --version", {{"PATH", bin_path}}), "env PATH is refused"},
      {"a loader variable", {{"command", "git --version"}, {"env", {{"LD_PRELOAD", (ws_ / "x.so").string()}}}},
       approved("git --version", {{"LD_PRELOAD", (ws_ / "x.so").string()}}), "env LD_PRELOAD is refused"},
      {"a shell start-up file", {{"command", "true"}, {"env", {{"BASH_ENV", (ws_ / "rc").string()}}}},
       approved("true", {{"BASH_ENV", (ws_ / "rc").string()}}), "env BASH_ENV is refused"},
      {"the command approved without its variable", {{"command", "echo $A"}, {"env", {{"A", "1"}}}},
       approved("echo $A"), "another command line, environment or folder"},
      {"another value of the variable", {{"command", "echo $A"}, {"env", {{"A", "2"}}}},
       approved("echo $A", {{"A", "1"}}), "another command line, environment or folder"},
      {"the command approved without its folder", {{"command", "pwd"}, {"cwd", "sub"}}, approved("pwd"),
       "another command line, environment or folder"},
      {"another folder", {{"command", "pwd"}, {"cwd", "sub"}}, approved("pwd", {}, "bin"),
       "another command line, environment or folder"},
  };
  for (const Case& c : refused) {
    plugins::ToolResult r = call("shell_run_privileged", c.params, c.approval);
    // Fatal, because the next line dereferences the error, which a successful result need not
    // have.
    ASSERT_FALSE(r.success) << c.what;
    EXPECT_NE(r.error->find(c.error), std::string::npos) << c.what << ": " << *r.error;
  }
  EXPECT_TRUE(app_->records().empty()) << "nothing started";
  EXPECT_FALSE(fs::exists(planted));

  // The vector the page's tests check as well.
  EXPECT_EQ(approved("echo hi; pwd", {{"GOPATH", "/x"}}, "sub").approval_token,
            "sha256:aa27b9b45d18db24a0cb92e1310ea5da31b9134fce3b210120348bff8f6e9e97");
  // The folder is sent as " sub " and approved as "sub", so it is trimmed before hashing. The
  // token covers the name as given, not the resolved path; the output then shows the run took
  // place in the workspace's sub.
  plugins::ToolResult ok = call("shell_run_privileged",
                                {{"command", "echo $A; pwd"}, {"env", {{"A", "/x"}}}, {"cwd", " sub "}},
                                approved("echo $A; pwd", {{"A", "/x"}}, "sub"));
  ASSERT_TRUE(ok.success) << ok.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(ok.result)["output"], "/x\n" + (ws_ / "sub").string() + "\n");
}

// The call as the page sends it to plugin_execute_tool once the user allowed the command on its
// card: the proof travels beside the agent's parameters, its token computed by the page (the page's
// tests check the same vector).
TEST_F(ShellTools, ThePagesProofOfTheCardsCommandStartsTheRun) {
  // The space before and the newline after the line do not change the token. The literal is the
  // same one the accepted call below sends.
  EXPECT_EQ(approval_token_for(" echo hi; pwd\n"), "sha256:6f302add846c508148e0720e035bb2f6de8ffff461343741f6a1f81a744e348e");
  // Builds the call as JSON and decodes it, so the wire field names are tested along with the
  // proof. The lambda returns a value, which rules out a fatal assertion inside it; a failed
  // decode is recorded and an empty call is returned.
  auto page_call = [](const std::string& token) {
    json wire = {{"id", "call-9"},        {"plugin_id", "thimraeditor"}, {"tool_name", "shell_run_privileged"},
                 {"parameters", {{"command", "  echo hi; pwd "}}},            {"agent_id", "agent"},
                 {"session_id", "s1"},
                 {"approval", {{"approved_by", "user"}, {"approved_at", "2026-12-31T23:30:00.000Z"}, {"approval_token", token}}}};
    auto decoded = codec::decode<plugins::ToolCall>(codec::from_json(wire));
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(plugins::ToolCall{});
  };
  plugins::ToolResult other = plugins::dispatch_tool_call(app_.get(), page_call(approval_token_for("echo hi")));
  ASSERT_FALSE(other.success);
  EXPECT_NE(other.error->find("another command line"), std::string::npos) << *other.error;
  EXPECT_TRUE(app_->records().empty()) << "a proof for another line starts nothing";

  // The token is written out rather than computed here, so a change in how the program hashes a
  // command fails this test instead of changing both sides together.
  plugins::ToolResult ok = plugins::dispatch_tool_call(
      app_.get(), page_call("sha256:6f302add846c508148e0720e035bb2f6de8ffff461343741f6a1f81a744e348e"));
  ASSERT_TRUE(ok.success) << ok.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(ok.result)["output"], "hi\n" + ws_.string() + "\n");
}

TEST_F(ShellTools, ARootOtherThanTheBoundOneIsRefused) {
  // The proof fits the command, leaving the root as the reason for refusal: the session is bound
  // to ws_, and "/elsewhere" is a different folder.
  plugins::ToolResult r =
      call("shell_run_privileged", {{"command", "pwd"}, {"workspace_root", "/elsewhere"}}, approved("pwd"));
  ASSERT_FALSE(r.success);
  EXPECT_NE(r.error->find("is not this chat's bound workspace root"), std::string::npos) << *r.error;
}

}  // namespace
}  // namespace quillmere::shell_tools

namespace quillmere::shell_tools {
namespace {

// The agent's device preview tools run the preview chains themselves (the plugin only refuses):
// a bad source is refused in words before any device work, the stop without a live session says
// so, and a start on the bound workspace that finds no device reports its failure as progress.
TEST_F(ShellTools, DevicePreviewToolsRunTheChains) {
  // The message quotes the source as a JSON value, hence the double quotes inside the backticks.
  // These calls carry no command, so the proof is made for an empty line.
  plugins::ToolResult bad = call("device_preview_start", {{"source", "phone"}}, approved(""));
  EXPECT_FALSE(bad.success);
  EXPECT_TRUE(bad.error.value_or("").starts_with("invalid source `\"phone\"`")) << bad.error.value_or("");
  plugins::ToolResult stop = call("device_preview_stop", json::object());
  EXPECT_FALSE(stop.success);
  EXPECT_EQ(stop.error, "no live device preview session for you — start one with device_preview_start first");
  // "usb" passes the source check that "phone" failed, so this call gets as far as looking for
  // adb. Only the start of the message is compared, because a path follows it.
  plugins::ToolResult start = call("device_preview_start", {{"source", "usb"}}, approved(""));
  EXPECT_FALSE(start.success);
  EXPECT_TRUE(start.error.value_or("").starts_with("adb is not provisioned at ")) << start.error.value_or("");
}

}  // namespace
}  // namespace quillmere::shell_tools
