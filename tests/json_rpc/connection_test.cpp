// A connection to a peer of the test's own that speaks Content-Length framing (as language
// servers do): requests both ways, notifications, time limits, cancellation, a peer that dies,
// and what a misbehaving peer sends.
#include "json_rpc/connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/stop_signal.h"

namespace quillmere::json_rpc {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Long enough never to run out on a loaded machine; the tests that fail early do so by design.
constexpr auto kPatience = 60s;

// What the peer sent besides answers, gathered from the reader thread.
struct Seen {
  // Guards all the other fields: the connection's callbacks write them while the test's thread
  // waits or reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> stderr_lines;
  std::vector<std::pair<std::string, json>> notifications;
  std::vector<std::pair<json, CallError::Kind>> abandoned;
  // Empty until the exit callback has run, so has_value is what tests wait on.
  std::optional<child_process::ExitEvent> exit;

  // The predicate runs with the mutex held, so it must read the fields directly and not lock
  // again. False means patience ran out before the condition held.
  template <class Pred>
  bool wait_until(Pred done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kPatience, [&] { return done(*this); });
  }
  // Looks for the text anywhere in any line gathered so far, so a line that arrived before the
  // wait began counts too.
  bool saw_stderr(std::string_view text) {
    return wait_until([&](Seen& s) {
      for (const auto& l : s.stderr_lines)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
};

class ContentLengthPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectionOptions options;
    options.framing = Framing::ContentLength;
    // Low enough for the deep message test to pass it with 100 levels.
    options.max_depth = 32;
    // Sends the params back under "asked", so a test can see from the peer's side that they
    // arrived whole. Any other method gets the standard error for an unknown one.
    options.on_request = [](const std::string& method, const json& params) -> std::expected<json, RpcError> {
      if (method == "workspace/configuration") return json::array({{{"asked", params}}});
      return std::unexpected(RpcError{kMethodNotFound, "Method not found", nullptr});
    };
    options.on_notification = [this](const std::string& method, const json& params) {
      std::lock_guard lock(seen_.mutex);
      seen_.notifications.emplace_back(method, params);
      seen_.cv.notify_all();
    };
    options.on_stderr = [this](std::string_view line) {
      std::lock_guard lock(seen_.mutex);
      seen_.stderr_lines.emplace_back(line);
      seen_.cv.notify_all();
    };
    // Does not notify cv: the test that reads abandoned does so after both calls have returned, so
    // nothing waits on this list.
    options.on_abandon = [this](const json& id, CallError::Kind why) {
      std::lock_guard lock(seen_.mutex);
      seen_.abandoned.emplace_back(id, why);
    };
    options.on_exit = [this](const child_process::ExitEvent& e) {
      std::lock_guard lock(seen_.mutex);
      seen_.exit = e;
      seen_.cv.notify_all();
    };
    child_process::SpawnSpec spawn_request;
    spawn_request.program = "python3";
    spawn_request.args = {QM_CONTENT_LENGTH_PEER};
    auto conn = Connection::start(threads_, spawn_request, options);
    // A fatal failure in SetUp makes gtest skip the test body, so tests can use conn_ without
    // checking it.
    ASSERT_TRUE(conn) << conn.error();
    conn_ = *conn;
  }

  // Declared first and so destroyed last, after the connection and the thread group, because the
  // callbacks write to it through the captured fixture.
  Seen seen_;
  app::ThreadGroup threads_{"test-json-rpc"};
  std::shared_ptr<Connection> conn_;
};

TEST_F(ContentLengthPeer, RequestsAndNotificationsBothWays) {
  ASSERT_TRUE(seen_.saw_stderr("peer log line"));
  // The é takes two bytes in UTF-8. Content-Length counts bytes, so a length counted in characters
  // would cut this message short.
  auto echoed = conn_->call("echo", {{"text", "héllo"}, {"n", 3}}, kPatience);
  ASSERT_TRUE(echoed) << describe(echoed.error());
  EXPECT_EQ(*echoed, json({{"text", "héllo"}, {"n", 3}}));

  // The peer asks two things of us while our request waits: one the handler knows, one it does not.
  auto asked = conn_->call("ask", nullptr, kPatience);
  ASSERT_TRUE(asked) << describe(asked.error());
  // The peer's answer to "ask" holds the two responses it got from us. The first shows its params
  // having gone through the handler and back.
  EXPECT_EQ((*asked)["known"]["result"], json::array({{{"asked", {{"items", {{{"section", "qm"}}}}}}}}));
  EXPECT_EQ((*asked)["known"]["id"], "srv-1");
  EXPECT_EQ((*asked)["unknown"]["error"]["code"], kMethodNotFound);
  // A response must carry the id exactly as the peer sent it: the string "srv-1" above, the number
  // 7 here.
  EXPECT_EQ((*asked)["unknown"]["id"], 7);

  auto told = conn_->call("notify_me", nullptr, kPatience);
  ASSERT_TRUE(told) << describe(told.error());
  // Waits because the answer to the call need not mean that the notification's callback has
  // already run.
  ASSERT_TRUE(seen_.wait_until([](Seen& s) { return !s.notifications.empty(); }));
  EXPECT_EQ(seen_.notifications[0].first, "window/logMessage");
  EXPECT_EQ(seen_.notifications[0].second["message"], "hello");

  ASSERT_TRUE(conn_->notify("tell", {{"x", 1}}));
  // A notification has no answer, so the peer's log line is what shows that it arrived.
  EXPECT_TRUE(seen_.saw_stderr("told {\"x\": 1}"));

  auto unknown = conn_->call("no/such/method", json::object(), kPatience);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, CallError::Kind::Remote);
  EXPECT_EQ(unknown.error().error.code, kMethodNotFound);
  EXPECT_EQ(describe(unknown.error()), "the peer answered with error -32601: Method not found");
}

TEST_F(ContentLengthPeer, TimeLimitAndCancellationGiveUpOneRequest) {
  // The first request on a new connection has id 1 and the next has id 2; the stopper's text and
  // the abandoned list below rely on this.
  auto timed_out = conn_->call("sleep", nullptr, 200ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, CallError::Kind::TimedOut);
  EXPECT_EQ(describe(timed_out.error()), "no answer to sleep within 200 ms");

  // The stop fires once the peer has the request.
  app::StopSignal signal;
  // Declared after signal, so it is joined before signal is destroyed. If the log line never comes
  // it stops nothing, and the call runs into its own limit.
  std::jthread stopper([&] {
    if (seen_.saw_stderr("sleeping 2")) signal.stop(app::StopReason::Aborted);
  });
  auto cancelled = conn_->call("sleep", nullptr, kPatience, signal.token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, CallError::Kind::Cancelled);
  {
    std::lock_guard lock(seen_.mutex);
    // Giving up reports each request once, with its id and the reason, so that a caller can tell
    // the peer in whatever way its protocol has.
    ASSERT_EQ(seen_.abandoned.size(), 2u);
    EXPECT_EQ(seen_.abandoned[0], std::make_pair(json(1), CallError::Kind::TimedOut));
    EXPECT_EQ(seen_.abandoned[1], std::make_pair(json(2), CallError::Kind::Cancelled));
  }
  // The connection goes on.
  auto echoed = conn_->call("echo", {1, 2}, kPatience);
  ASSERT_TRUE(echoed) << describe(echoed.error());
  EXPECT_EQ(*echoed, json({1, 2}));
}

TEST_F(ContentLengthPeer, APeerThatDiesFailsEveryWaitingRequestAtOnce) {
  std::vector<std::future<CallResult>> waiting;
  for (int i = 0; i < 3; ++i) {
    // call blocks, so each needs a thread of its own. The async policy matters: a deferred call
    // would not be sent until get.
    waiting.push_back(std::async(std::launch::async, [this] { return conn_->call("sleep", nullptr, kPatience); }));
  }
  // Waits until the peer has logged all three sleeps. Otherwise "die" could overtake a request,
  // which would then fail for never having been sent rather than while waiting.
  ASSERT_TRUE(seen_.wait_until([](Seen& s) {
    int n = 0;
    for (const auto& l : s.stderr_lines) n += l.starts_with("sleeping") ? 1 : 0;
    return n == 3;
  }));
  auto died = conn_->call("die", nullptr, kPatience);
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().kind, CallError::Kind::PeerGone);
  EXPECT_EQ(describe(died.error()), "the peer ended before it answered (exited with code 3)");
  for (auto& w : waiting) {
    // The requests had 60 s each, so ending here as PeerGone, and not as TimedOut, shows that the
    // peer's death woke them.
    ASSERT_EQ(w.wait_for(kPatience), std::future_status::ready);
    CallResult r = w.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CallError::Kind::PeerGone);
  }
  EXPECT_FALSE(conn_->alive());
  auto later = conn_->call("echo", nullptr, kPatience);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, CallError::Kind::PeerGone);
  EXPECT_FALSE(conn_->notify("tell", nullptr));
  // The exit callback may run after the waiting calls have failed, so its record is waited for
  // separately.
  ASSERT_TRUE(seen_.wait_until([](Seen& s) { return s.exit.has_value(); }));
  EXPECT_EQ(seen_.exit->code, 3);
}

TEST_F(ContentLengthPeer, DeepAndMalformedMessagesAreDroppedAndTheConnectionGoesOn) {
  // 100 levels: past the limit of 32, so neither the deep notification nor the deep answer is taken.
  auto r = conn_->call("deep", {{"depth", 100}}, kPatience);
  ASSERT_TRUE(r) << describe(r.error());
  // This answer arrives over the same stream as the refused messages, so the reader must have gone
  // on past them.
  EXPECT_EQ(*r, "survived");
  std::lock_guard lock(seen_.mutex);
  EXPECT_TRUE(seen_.notifications.empty());
}

TEST_F(ContentLengthPeer, AnOversizedMessageEndsTheConnection) {
  auto r = conn_->call("oversized", nullptr, kPatience);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CallError::Kind::PeerGone);
  // The framing error becomes part of the reason given to the waiting call, so the caller learns
  // more than that the peer is gone.
  EXPECT_NE(describe(r.error()).find("above the limit"), std::string::npos) << describe(r.error());
  ASSERT_TRUE(seen_.wait_until([](Seen& s) { return s.exit.has_value(); }));
  // True because our side ended the peer; in the close test below it is false, as the peer leaves
  // by itself.
  EXPECT_TRUE(seen_.exit->stopped);
}

TEST_F(ContentLengthPeer, CloseEndsThePeerAndFailsWhatWaits) {
  auto waiting = std::async(std::launch::async, [this] { return conn_->call("sleep", nullptr, kPatience); });
  // The request must be with the peer before close, or the test would exercise a call on a closed
  // connection instead of one that waits.
  ASSERT_TRUE(seen_.saw_stderr("sleeping"));
  conn_->close();
  CallResult r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "the connection was closed");
  // The peer ends by itself when its input closes.
  ASSERT_TRUE(seen_.wait_until([](Seen& s) { return s.exit.has_value(); }));
  EXPECT_EQ(seen_.exit->code, 0);
  EXPECT_FALSE(seen_.exit->stopped);
}

}  // namespace
}  // namespace quillmere::json_rpc
