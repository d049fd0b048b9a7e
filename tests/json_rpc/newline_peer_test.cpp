// A connection in the newline framing to a real Model Context Protocol server (the reference
// server that exercises every feature, installed from the test packages by the install script)
// on the machine's Node.js.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/stop_signal.h"
#include "json_rpc/connection.h"

namespace quillmere::json_rpc {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// An upper bound for a slow machine, not an expected duration; waits return as soon as their
// condition holds.
constexpr auto kPatience = 60s;

const std::filesystem::path kServer =
    std::filesystem::path(QM_TEST_NODE_MODULES) / "@modelcontextprotocol/server-everything/dist/index.js";

// Gathers what the server sends unasked. Notifications are kept and never removed, so a wait also
// finds one that came before it began.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> notifications;
  std::vector<std::string> requests;

  // Without a match function any params will do. The null test comes first because calling an
  // empty std::function throws. The match runs with the mutex held, so it must not lock it.
  bool wait_for(const std::string& method, std::function<bool(const json&)> match = nullptr) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kPatience, [&] {
      for (const auto& [m, p] : notifications)
        if (m == method && (!match || match(p))) return true;
      return false;
    });
  }
};

class NewlinePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked first so that a missing install is reported with its remedy instead of as a server
    // that fails to start or answer.
    ASSERT_TRUE(std::filesystem::exists(kServer)) << kServer << " is missing: run scripts/install-deps.sh";
    ConnectionOptions options;
    options.framing = Framing::Lines;
    // The server asks for the client's roots once it is initialised.
    options.on_request = [this](const std::string& method, const json&) -> std::expected<json, RpcError> {
      {
        // The inner block releases the lock before the answer is built. cv is not notified, so
        // requests has to be read after some notification that follows the request.
        std::lock_guard lock(seen_.mutex);
        seen_.requests.push_back(method);
      }
      // A list with a single root; the server's later log message "1 root(s)" is checked against
      // this.
      if (method == "roots/list") return json{{"roots", {{{"uri", "file:///tmp/qm-root"}, {"name", "qm"}}}}};
      return std::unexpected(RpcError{kMethodNotFound, "Method not found", nullptr});
    };
    options.on_notification = [this](const std::string& method, const json& params) {
      std::lock_guard lock(seen_.mutex);
      seen_.notifications.emplace_back(method, params);
      seen_.cv.notify_all();
    };
    // Cancelling is the protocol's own notification, sent by the caller.
    options.on_abandon = [this](const json& id, CallError::Kind) {
      // Runs when a call is given up on a time limit or a stop, and names that call's id to the
      // server. The weak pointer keeps the callback from holding its own connection alive; if the
      // connection is gone there is nobody left to tell, so nothing is sent.
      if (auto c = weak_.lock()) (void)c->notify("notifications/cancelled", {{"requestId", id}, {"reason", "stopped"}});
    };
    child_process::SpawnSpec spawn_request;
    spawn_request.program = "node";
    // The argument makes the server talk over its standard input and output, which is where the
    // connection reads and writes.
    spawn_request.args = {kServer.string(), "stdio"};
    auto conn = Connection::start(threads_, spawn_request, options);
    ASSERT_TRUE(conn) << conn.error();
    conn_ = *conn;
    // Set once start has returned. Until then lock gives null and the abandon callback does
    // nothing, which loses nothing, as no call can have been made yet.
    weak_ = conn_;
  }

  // Has to come first in every test, since the protocol allows ordinary requests only after this
  // exchange: request, answer, then the initialized notification. A failed ASSERT in here leaves
  // this function but not the test that called it.
  void initialize() {
    auto init = conn_->call("initialize",
                            {{"protocolVersion", "2025-06-18"},
                             {"capabilities", {{"roots", {{"listChanged", true}}}}},
                             {"clientInfo", {{"name", "quillmere-test"}, {"version", "0.1.0"}}}},
                            kPatience);
    ASSERT_TRUE(init) << describe(init.error());
    EXPECT_EQ((*init)["protocolVersion"], "2025-06-18");
    EXPECT_TRUE((*init)["capabilities"].contains("tools"));
    ASSERT_TRUE(conn_->notify("notifications/initialized", nullptr));
  }

  Seen seen_;
  app::ThreadGroup threads_{"test-mcp"};
  std::shared_ptr<Connection> conn_;
  std::weak_ptr<Connection> weak_;
};

TEST_F(NewlinePeer, InitializeListToolsAndEcho) {
  initialize();
  auto tools = conn_->call("tools/list", json::object(), kPatience);
  ASSERT_TRUE(tools) << describe(tools.error());
  std::vector<std::string> names;
  for (const auto& t : (*tools)["tools"]) names.push_back(t["name"]);
  // Looks up the two tools these tests call and ignores the rest and their order, so the server
  // may offer others.
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "trigger-long-running-operation"), names.end());

  // In this framing a newline ends the message, so the one inside the text must travel escaped.
  // Getting it back together with the quotes shows that neither side broke the line.
  auto echo = conn_->call("tools/call", {{"name", "echo"}, {"arguments", {{"message", "hi \"there\"\n"}}}}, kPatience);
  ASSERT_TRUE(echo) << describe(echo.error());
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: hi \"there\"\n");

  auto unknown = conn_->call("no/such/method", json::object(), kPatience);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, CallError::Kind::Remote);
  EXPECT_EQ(unknown.error().error.code, kMethodNotFound);
}

TEST_F(NewlinePeer, ThePeersOwnRequestAndAnUnrequestedNotification) {
  initialize();
  // Unasked, the server fetches our roots through a request of its own, answered by the handler,
  // and then says what it got in a log notification.
  ASSERT_TRUE(seen_.wait_for("notifications/message", [](const json& p) {
    // A message without "data" yields null, which is not a string, so the test ends before the
    // indexing. That order matters: indexing a const json by a missing key is undefined.
    return p.value("data", json()).is_string() && p["data"].get<std::string>().find("1 root(s)") != std::string::npos;
  }));
  std::lock_guard lock(seen_.mutex);
  // The log message follows the server's use of our answer, so the request is already recorded;
  // the comparison also shows that it asked for nothing else up to then.
  EXPECT_EQ(seen_.requests, std::vector<std::string>{"roots/list"});
}

TEST_F(NewlinePeer, ALongOperationReportsProgressAndIsCancelled) {
  initialize();
  app::StopSignal signal;
  // Waits for the first progress report with this call's token, so the stop reaches an operation
  // that is under way and not one still to be sent. Declared after signal, and so joined before
  // signal is destroyed.
  std::jthread stopper([&] {
    if (seen_.wait_for("notifications/progress", [](const json& p) { return p["progressToken"] == "op-1"; }))
      signal.stop(app::StopReason::Aborted);
  });
  // The limit is 5 × 60 = 300 s, so the call ends through the stop long before it could time out.
  // The token in "_meta" is what the server repeats in its progress reports.
  auto op = conn_->call("tools/call",
                        {{"name", "trigger-long-running-operation"},
                         {"arguments", {{"duration", 120}, {"steps", 240}}},
                         {"_meta", {{"progressToken", "op-1"}}}},
                        kPatience * 5, signal.token());
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().kind, CallError::Kind::Cancelled);
  // The server took the cancel and still answers what follows.
  auto echo = conn_->call("tools/call", {{"name", "echo"}, {"arguments", {{"message", "after"}}}}, kPatience);
  // Shows that the connection survived the cancel notification sent by the abandon callback.
  ASSERT_TRUE(echo) << describe(echo.error());
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: after");
  conn_->close();
  EXPECT_FALSE(conn_->alive());
}

}  // namespace
}  // namespace quillmere::json_rpc
