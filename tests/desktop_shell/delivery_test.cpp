// Back end -> page delivery without a display: channel ownership and muting, and the main-thread
// queue that keeps deliveries from many threads in order.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_shell/channel_registry.h"
#include "desktop_shell/main_thread_queue.h"
#include "desktop_shell/pending_answer.h"
#include "desktop_shell/shell_core.h"

namespace quillmere::desktop_shell {
namespace {

TEST(ChannelRegistry, RoutesOpenChannelsToTheirViewUntilMutedOrClosed) {
  ChannelRegistry reg;
  ASSERT_TRUE(reg.open(7, 1));
  ASSERT_TRUE(reg.open(8, 2));
  EXPECT_EQ(reg.route(7), 1u);
  EXPECT_EQ(reg.route(8), 2u);
  EXPECT_EQ(reg.route(9), std::nullopt);

  reg.mute(7);
  EXPECT_EQ(reg.route(7), std::nullopt);
  reg.mute(12345);  // unknown ids are ignored
  EXPECT_EQ(reg.route(8), 2u);

  reg.close_view(2);
  EXPECT_EQ(reg.route(8), std::nullopt);
  ASSERT_TRUE(reg.open(8, 3));  // a closed id may be reused
  EXPECT_EQ(reg.route(8), 3u);
}

TEST(ChannelRegistry, AnIdHeldByAnotherPageIsRefused) {
  ChannelRegistry reg;
  ASSERT_TRUE(reg.open(5, 1));
  EXPECT_TRUE(reg.open(5, 1));  // the same page naming its channel again
  auto taken = reg.open(5, 2);
  ASSERT_FALSE(taken);
  EXPECT_EQ(reg.route(5), 1u);
  // Muted channels stay reserved for their page.
  reg.mute(5);
  EXPECT_FALSE(reg.open(5, 2));
}

TEST(MainThreadQueue, RunsTasksInPostingOrderAndWakesOncePerBatch) {
  std::atomic<int> wakes{0};
  MainThreadQueue queue([&] { ++wakes; });
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) queue.post([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(queue.drain(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // A task posted while draining runs in the same drain, after the others.
  queue.post([&] { queue.post([&ran] { ran.push_back(9); }); ran.push_back(3); });
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(queue.drain(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 9}));
  EXPECT_EQ(queue.drain(), 0u);
}

TEST(MainThreadQueue, KeepsEachThreadsOrderUnderContention) {
  MainThreadQueue queue([] {});
  constexpr int kThreads = 8, kPerThread = 2000;
  std::map<int, std::vector<int>> seen;  // touched only by the draining thread
  std::atomic<bool> done{false};
  std::thread drainer([&] {
    while (!done.load()) queue.drain();
    queue.drain();
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) queue.post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& s : senders) s.join();
  done = true;
  drainer.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

// A call with a hand-driven main thread: posted tasks wait in `queue` until drained.
struct CallFixture {
  MainThreadQueue queue{[] {}};
  std::atomic<bool> on_main{true};
  std::vector<app::CommandAnswer> finished;
  std::mutex mutex;
  std::shared_ptr<PendingAnswer> call = PendingAnswer::create(
      "get_secret",
      [this](const app::CommandAnswer& a) {
        std::lock_guard lock(mutex);
        finished.push_back(a);
      },
      [this](std::function<void()> task) { queue.post(std::move(task)); }, [this] { return on_main.load(); });
};

TEST(PendingAnswer, TheFirstAnswerWinsAndLaterOnesAreDropped) {
  CallFixture f;
  app::Responder respond = f.call->responder();
  respond({true, 42});
  respond({false, "late"});
  EXPECT_FALSE(f.call->answer({false, "shell"}));
  f.queue.drain();
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_TRUE(f.finished[0].ok);
  EXPECT_EQ(f.finished[0].value, 42);
}

TEST(PendingAnswer, AnUnknownCommandGetsTheShellsAnswerNotTheDropError) {
  CallFixture f;
  { app::Responder dropped = f.call->responder(); }  // the dispatcher released the call unanswered
  EXPECT_TRUE(f.call->answer({false, "Command get_secret not found"}));
  f.queue.drain();
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_EQ(f.finished[0].value, "Command get_secret not found");
}

TEST(PendingAnswer, ACommandThatDropsItsResponderStillAnswersThePage) {
  CallFixture f;
  {
    app::Responder respond = f.call->responder();
    app::Responder copy = respond;  // held by a task that then ends without answering
  }
  EXPECT_TRUE(f.finished.empty());
  f.queue.drain();
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_FALSE(f.finished[0].ok);
  EXPECT_EQ(f.finished[0].value, "Command get_secret ended without an answer");
}

TEST(PendingAnswer, AnswersFromWorkersAreFinishedOnTheMainThreadExactlyOnce) {
  CallFixture f;
  f.on_main = false;
  app::Responder respond = f.call->responder();
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([respond, i] { respond({true, i}); });
  for (auto& w : workers) w.join();
  EXPECT_TRUE(f.finished.empty());  // nothing finished off the main thread
  respond = nullptr;
  f.queue.drain();
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_TRUE(f.finished[0].ok);
}

TEST(DeliveryScripts, HandAnyPayloadToTheBridgeAsPlainAsciiScript) {
  EXPECT_EQ(channel_script(7, {{"seq", 1}}), "window.__quillmere_ipc&&window.__quillmere_ipc.channel(7,{\"seq\":1});");
  // Quotes, a closing tag, a line separator and a byte that is not UTF-8 stay inside the literal.
  std::string script = event_script("a\"</script>", {{"text", "x\xe2\x80\xa8y\xff"}});
  EXPECT_EQ(script,
            "window.__quillmere_ipc&&window.__quillmere_ipc.event(\"a\\\"</script>\","
            "{\"text\":\"x\\u2028y\\ufffd\"});");
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
}

// The set-up (the back end's boot) comes before anything else the loop serves. The web view keeps
// the loop busy above idle priority while pages load; a source standing in for it must not get in
// first, and a call that arrives early runs the set-up itself, which never runs twice.
TEST(ShellSetup, RunsOnceBeforeTheWebViewsBusyWork) {
  std::vector<std::string> order;
  ShellHooks hooks;
  hooks.setup = [&](app::AppHandlePtr handle) {
    EXPECT_NE(handle, nullptr);
    order.push_back("setup");
  };
  ShellCore core(std::move(hooks), ShellOptions{});
  core.schedule_setup();
  auto busy = [](gpointer order) -> gboolean {
    static_cast<std::vector<std::string>*>(order)->push_back("busy");
    return G_SOURCE_CONTINUE;
  };
  guint web_work = g_idle_add_full(G_PRIORITY_HIGH_IDLE, busy, &order, nullptr);
  for (int i = 0; i < 3; ++i) g_main_context_iteration(nullptr, FALSE);
  g_source_remove(web_work);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "setup");
  core.run_setup_once();  // a call after the set-up ran
  EXPECT_EQ(std::count(order.begin(), order.end(), "setup"), 1);
}

}  // namespace
}  // namespace quillmere::desktop_shell
