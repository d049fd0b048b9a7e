// The registry of headless sessions: reuse, what happens to a session whose server failed a
// call, which calls run a second time, and the end of every session.
#include <gtest/gtest.h>

#include <fstream>

#include "mcp_host/registry.h"
#include "stand_in.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_host {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::stand_in;

// Sends calls through a SessionRegistry to real child processes and tells by process id whether a
// session was kept or replaced. Within the fixture, tool() builds a call, run() passes it to
// call_with_restart under one fixed key, and pid_of_key() gets that key's session. Since
// pid_of_key() starts a server when the key has none, tests read the id once before a call and
// again after it. Run counts lie in files in the state folder, so they outlast a server that dies.
constexpr auto kPatience = 60s;
const SessionKey kKey{"gridtessel", "host"};

class McpRegistry : public ::testing::Test {
 protected:
  // The name, arguments and limit are captured by copy, so the function stays valid after this
  // returns. The session comes in as a parameter because a repeated call runs the same function on
  // a different session.
  std::function<McpResult<ToolResult>(McpSession&)> tool(std::string name, json args = json::object(),
                                                          std::chrono::milliseconds timeout = kPatience) {
    return [=](McpSession& s) { return s.call_tool(name, args, timeout); };
  }
  McpResult<ToolResult> run(CallEffect effect, const std::function<McpResult<ToolResult>(McpSession&)>& call) {
    return registry_.call_with_restart<ToolResult>(kKey, spec_, effect, call);
  }
  // Gives -1 when the session cannot be started, an id no running process has.
  pid_t pid_of_key() {
    auto s = registry_.get_or_spawn(kKey, spec_);
    return s ? s->pid() : -1;
  }
  // A file that does not exist leaves the count at 0, which reads as a tool that never ran.
  int counter(const std::string& name) {
    std::ifstream in(dir_.path() / name);
    int n = 0;
    in >> n;
    return n;
  }

  // The order of these members matters: spec_ reads the path of dir_, and registry_ is built on
  // threads_. Destruction runs the other way, so the registry goes before its threads and the
  // folder goes last.
  quillmere::testing::TempDir dir_;
  SpawnSpec spec_ = stand_in({"--state", dir_.path().string()});
  app::ThreadGroup threads_{"test-mcp-host"};
  SessionRegistry registry_{threads_, SessionLimits{.handshake = 10s, .shutdown_grace = 200ms}, 50ms};
};

TEST_F(McpRegistry, ACallReusesTheKeysRunningSession) {
  const pid_t first = pid_of_key();
  ASSERT_TRUE(run(CallEffect::Changes, tool("echo")));
  EXPECT_EQ(pid_of_key(), first);
  // Another mode word is another session.
  auto other = registry_.get_or_spawn({"gridtessel", "agent"}, spec_);
  ASSERT_TRUE(other);
  EXPECT_NE(other->pid(), first);
}

TEST_F(McpRegistry, AReadOnlyCallIsRepeatedOnceOnAFreshServerAfterItsServerDied) {
  const pid_t first = pid_of_key();
  auto outcome = run(CallEffect::ReadOnly, tool("die_once"));
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(std::get<TextBlock>(outcome->content[0]).text, "second run");
  // One run that killed its server and one repeat. A count of 1 would mean no repeat, and 3 a
  // repeat too many.
  EXPECT_EQ(counter("die_once"), 2);
  EXPECT_NE(pid_of_key(), first);
}

TEST_F(McpRegistry, ACallThatDiesTwiceOrChangesThingsIsNotRepeatedAgain) {
  // A read-only call runs once and is repeated once, which makes 2. A call that changes things
  // stays at 1, because it may have taken effect before the server died.
  const std::pair<CallEffect, int> cases[] = {{CallEffect::ReadOnly, 2}, {CallEffect::Changes, 1}};
  for (const auto& [effect, runs] : cases) {
    // Both cases count in the same file; without this the second would read 3, the 2 earlier runs
    // plus its own.
    std::filesystem::remove(dir_.path() / "record");
    const pid_t before = pid_of_key();
    auto outcome = run(effect, tool("record_then_die"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, McpError::Kind::Died);
    EXPECT_EQ(counter("record"), runs);
    // Whatever was retried, the next call gets a fresh server.
    const pid_t after = pid_of_key();
    EXPECT_NE(after, before);
    EXPECT_TRUE(run(CallEffect::Changes, tool("echo")));
    EXPECT_EQ(pid_of_key(), after);
  }
}

TEST_F(McpRegistry, AServerThatFailsItsCallIsReplacedForTheNextWithoutRepeatingIt) {
  struct Case {
    std::string tool;
    std::chrono::milliseconds timeout;
    McpError::Kind kind;
  };
  // The first two have to hit their 1s limit. The last gets 120s so that it fails on the size of
  // the answer and not on time.
  const Case cases[] = {
      {"slow", 1s, McpError::Kind::Timeout},
      {"flood", 1s, McpError::Kind::Timeout},
      {"huge", 120s, McpError::Kind::Protocol},
  };
  for (const Case& c : cases) {
    const pid_t before = pid_of_key();
    // Five seconds keeps the slow tool busy well past its limit of one.
    auto outcome = run(CallEffect::ReadOnly, tool(c.tool, {{"seconds", 5}}, c.timeout));
    ASSERT_FALSE(outcome) << c.tool;
    EXPECT_EQ(outcome.error().kind, c.kind) << c.tool << ": " << outcome.error().message();
    // This has to be checked before the next call, which starts a new session and gives the key a
    // time of last use again.
    EXPECT_FALSE(registry_.last_used(kKey)) << c.tool << ": the failed session is still kept";
    auto next = run(CallEffect::Changes, tool("echo", {{"text", "fresh"}}));
    ASSERT_TRUE(next) << c.tool << ": " << next.error().message();
    EXPECT_NE(pid_of_key(), before) << c.tool;
  }
}

TEST_F(McpRegistry, AnErrorAnsweredByASoundServerKeepsItsSession) {
  const pid_t first = pid_of_key();
  auto outcome = run(CallEffect::ReadOnly, tool("no_such_tool"));
  ASSERT_FALSE(outcome);
  // The text has the same form as that of a protocol failure, yet the session stays. Dropping
  // sessions on that form alone would throw away sound servers.
  EXPECT_EQ(outcome.error().message(), "MCP protocol error: unknown tool");
  EXPECT_EQ(pid_of_key(), first);
}

TEST_F(McpRegistry, AStartThatFailsLeavesNoEntry) {
  // A registry of its own with a 1s handshake, so the test does not sit through the fixture's 10s.
  SessionRegistry quick(threads_, SessionLimits{.handshake = 1s}, 50ms);
  auto outcome = quick.call_with_restart<ToolResult>(kKey, stand_in({"silent"}), CallEffect::ReadOnly, tool("echo"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "MCP call 'initialize' timed out after 1s");
  EXPECT_FALSE(quick.last_used(kKey));
}

TEST_F(McpRegistry, LastUseTakingAndShuttingDown) {
  EXPECT_FALSE(registry_.last_used(kKey));
  EXPECT_FALSE(registry_.take_session(kKey));
  // This handle is kept to show later that the session taken out is the same one and not a new
  // start.
  auto held = registry_.get_or_spawn(kKey, spec_);
  ASSERT_TRUE(held);
  ASSERT_TRUE(run(CallEffect::Changes, tool("echo")));
  // A missing time becomes 0 here and fails the check in the same way as a time of zero.
  EXPECT_GT(registry_.last_used(kKey).value_or(0), 0);

  auto taken = registry_.take_session(kKey);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->same_as(*held));
  EXPECT_FALSE(registry_.last_used(kKey));

  // The key was emptied by the take, so this puts a new session under it for shutdown_all to end.
  auto again = registry_.get_or_spawn(kKey, spec_);
  ASSERT_TRUE(again);
  registry_.shutdown_all();
  EXPECT_FALSE(registry_.last_used(kKey));
  // A handle held outside the registry stays usable after the shutdown: its calls fail with
  // Closed.
  auto after = again->list_tools();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, McpError::Kind::Closed);
  // This session left the registry when it was taken, so ending it falls to whoever holds it.
  taken->shutdown();
}

}  // namespace
}  // namespace quillmere::mcp_host
