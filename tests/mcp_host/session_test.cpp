// One MCP session against the stand-in server and the reference server: the handshake on the
// wire, tools, the server's own requests, and each way a server can fail a call.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "mcp_host/session.h"
#include "stand_in.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_host {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::stand_in;

// Drives single sessions without a registry, from the spawn and its handshake through calls to the
// shutdown. The fixture's start() turns a failed spawn into an exception, so tests that expect the
// start to fail call McpSession::spawn themselves. Calls meant to succeed get this 60-second
// limit, while limits of one or two seconds belong to tests about the time-out itself. Failures
// are told apart by kind or by message, and where a server must have been stopped its process id
// is checked as well.
constexpr auto kPatience = 60s;

class McpSessionRun : public ::testing::Test {
 protected:
  // Fatal assertions work only in functions that return void, so a failed start is thrown;
  // GoogleTest reports the exception with its message as a failure of the test.
  McpSession start(SpawnSpec spawn_request = stand_in(), SessionLimits limits = {}) {
    auto s = McpSession::spawn(threads_, spawn_request, limits);
    if (!s) throw std::runtime_error(s.error().message());
    return std::move(*s);
  }

  quillmere::testing::TempDir dir_;
  // The sessions are locals of the test bodies and are destroyed before the fixture's members, so
  // the thread group outlives them.
  app::ThreadGroup threads_{"test-mcp-host"};
};

TEST_F(McpSessionRun, HandshakeIsOneSortedCompactLineAndToolsWork) {
  McpSession s = start();
  EXPECT_EQ(s.server_info()["raw"],
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"quillmere-engine","version":"0.1.0"},"protocolVersion":"2025-06-18"}})");
  EXPECT_GT(s.last_used_ms(), 0);

  // The unrequested list_changed notification ahead of the answer is passed over.
  auto tools = s.list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  ASSERT_EQ(tools->size(), 2u);
  // Members the server left out are written as null and not dropped.
  EXPECT_EQ(to_json((*tools)[1]), json::parse(R"({"name":"bare","description":null,"inputSchema":null})"));

  // Messages are single lines, so the newline in this text must travel escaped; sent raw, it would
  // cut the request in two.
  auto echo = s.call_tool("echo", {{"text", "hi \"there\"\n"}}, kPatience);
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(to_json(*echo)["content"][0]["text"], "hi \"there\"\n");

  auto unknown = s.call_tool("nope", json::object(), kPatience);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "MCP protocol error: unknown tool");
  s.shutdown();
}

TEST_F(McpSessionRun, RequestsOfTheServerAreAnsweredNotLeftWaiting) {
  McpSession s = start();
  // During this call the server sends requests of its own and returns the replies it got as the
  // text of the result.
  auto asked = s.call_tool("ask_client", json::object(), kPatience);
  ASSERT_TRUE(asked) << asked.error().message();
  const json answers = json::parse(std::get<TextBlock>(asked->content[0]).text);
  EXPECT_EQ(answers[0]["result"], json::object());
  // This is the JSON-RPC code for a method that is not found. A reply carries either a result or
  // an error, so the next check makes sure there are not both.
  EXPECT_EQ(answers[1]["error"]["code"], -32601);
  EXPECT_FALSE(answers[1].contains("result"));
}

TEST_F(McpSessionRun, AServerThatNeverAnswersInitializeFailsTheStartAndIsStopped) {
  const auto pid_file = dir_.path() / "pid";
  // No session comes back from a failed start, so the server writes its process id to a file where
  // the test can find it.
  auto s = McpSession::spawn(threads_, stand_in({"silent", "--pid-file", pid_file.string()}),
                             SessionLimits{.handshake = 1s});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "MCP call 'initialize' timed out after 1s");
  const pid_t pid = testing::read_pid(pid_file);
  ASSERT_GT(pid, 0);
  // The wait polls 600 times at 50 ms, up to 30 seconds, and ends only when the process has been
  // reaped too.
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(McpSessionRun, AProgramThatCannotStartIsASpawnError) {
  auto s = McpSession::spawn(threads_, SpawnSpec::headless("/nonexistent/qm-mcp-server", {}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, McpError::Kind::Spawn);
  // Only the beginning is fixed; what follows the path is the reason for the failure, whose
  // wording may differ between systems.
  EXPECT_TRUE(s.error().message().starts_with("MCP server failed to start: /nonexistent/qm-mcp-server: "))
      << s.error().message();
}

TEST_F(McpSessionRun, AServerThatDiesMidCallFailsItWithTheStartOfItsStderr) {
  // Of ten lines on stderr the first eight are kept and joined with bars. With no output the
  // message ends without a separator.
  const std::pair<int, std::string> cases[] = {
      {10, "MCP server died unexpectedly \u2014 stderr: line 1 | line 2 | line 3 | line 4 | line 5 | line 6 | "
           "line 7 | line 8"},
      {0, "MCP server died unexpectedly"},
  };
  for (const auto& [lines, text] : cases) {
    McpSession s = start();
    auto died = s.call_tool("die", {{"lines", lines}}, kPatience);
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().message(), text);
    // Not closed: a later request is tried and fails the same way.
    auto again = s.call_tool("echo", json::object(), kPatience);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, McpError::Kind::Died);
    EXPECT_FALSE(s.alive());
  }
}

TEST_F(McpSessionRun, AnAnswerAfterItsTimeOutIsNotTakenForTheNextCall) {
  McpSession s = start();
  // The server needs 2s and the call gives up after 1s, so the late answer can arrive while the
  // echo below is waiting. If it were taken for the echo's answer, the text would not be "after".
  auto slow = s.call_tool("slow", {{"seconds", 2}}, 1s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "MCP call 'slow' timed out after 1s");
  auto echo = s.call_tool("echo", {{"text", "after"}}, kPatience);
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(std::get<TextBlock>(echo->content[0]).text, "after");
}

TEST_F(McpSessionRun, ShutdownFailsWhatWaitsAndEverythingAfterWithClosed) {
  McpSession s = start(stand_in(), SessionLimits{.shutdown_grace = 200ms});
  // The result type needs a starting value; this one would show up in the message check if the
  // thread never stored its own.
  McpResult<ToolResult> waiting = std::unexpected(McpError::other("not run"));
  // Neither the 30s of the tool nor the 60s limit can run out before the shutdown, so the shutdown
  // is what ends the call. The thread writes to waiting, which may be read only after the join.
  std::thread caller([&] { waiting = s.call_tool("slow", {{"seconds", 30}}, kPatience); });
  while (s.last_used_ms() == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // the request is on its way
  // Read while the session is still running, for the check at the end that its process is gone.
  const pid_t pid = s.pid();
  s.shutdown();
  caller.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message(), "MCP session is closed");
  auto later = s.list_tools();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, McpError::Kind::Closed);
  s.shutdown();  // returns at once
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(McpSessionRun, AHundredMegabyteLineEndsTheCallAndTheSessionWithoutWaitingForTheTimeOut) {
  McpSession s = start();
  // With 120s allowed, a protocol error shows that the size ended the call and not the clock.
  auto huge = s.call_tool("huge", json::object(), 120s);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, McpError::Kind::Protocol) << huge.error().message();
  // The limit named is 32 * 1024 * 1024 bytes, so the line is refused long before its hundred
  // megabytes are in.
  EXPECT_NE(huge.error().message().find("33554432 bytes"), std::string::npos) << huge.error().message();
  EXPECT_FALSE(s.alive());
}

TEST_F(McpSessionRun, AFloodOfNotificationsEndsInTheTimeOut) {
  McpSession s = start();
  // Each notification is passed over, but none may restart the clock: the 2s cover the whole call,
  // not the gap between messages.
  auto flood = s.call_tool("flood", json::object(), 2s);
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().message(), "MCP call 'flood' timed out after 2s");
}

TEST_F(McpSessionRun, TheReferenceServerEchoesSendsImagesAndBlocksOfOtherKinds) {
  const auto server =
      std::filesystem::path(QM_TEST_NODE_MODULES) / "@modelcontextprotocol/server-everything/dist/index.js";
  // Checked first so that a missing install is reported as such and not as a server that failed
  // its handshake.
  ASSERT_TRUE(std::filesystem::exists(server)) << server << " is missing: run scripts/install-deps.sh";
  McpSession s = start(SpawnSpec::headless("node", {server.string(), "stdio"}));

  auto echo = s.call_tool("echo", {{"message", "hi"}}, kPatience);
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(std::get<TextBlock>(echo->content.at(0)).text, "Echo: hi");

  auto image = s.call_tool("get-tiny-image", json::object(), kPatience);
  ASSERT_TRUE(image) << image.error().message();
  bool saw_image = false;
  for (const ContentBlock& b : image->content)
    if (const auto* i = std::get_if<ImageBlock>(&b)) {
      saw_image = true;
      EXPECT_EQ(i->mime_type, "image/png");
      EXPECT_FALSE(i->data.empty());
    }
  // Without this the loop would pass on a result that holds no image at all.
  EXPECT_TRUE(saw_image);

  auto links = s.call_tool("get-resource-links", {{"count", 2}}, kPatience);
  ASSERT_TRUE(links) << links.error().message();
  int linked = 0;
  // Blocks of a kind the host does not know arrive as text holding their JSON. Only texts that
  // open with a brace are parsed, because plain text would make the parser throw; each link found
  // adds 1.
  for (const ContentBlock& b : links->content)
    if (const auto* t = std::get_if<TextBlock>(&b); t && t->text.starts_with("{"))
      linked += json::parse(t->text)["type"] == "resource_link";
  EXPECT_EQ(linked, 2);
  s.shutdown();
}

}  // namespace
}  // namespace quillmere::mcp_host
