// Back end -> page delivery without a display: channel scopes, muting, batching, the order of a
// call's messages, end marks and answer, and the main-thread queue that keeps deliveries from many
// threads in order.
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

using nlohmann::json;

// The items of a delivery script, parsed back.
json batch_of(const ChannelRegistry::Delivery& d) {
  constexpr std::string_view head = "window.__quillmere_ipc&&window.__quillmere_ipc.deliver(";
  if (d.script.empty()) return json::array();
  EXPECT_TRUE(d.script.starts_with(head)) << d.script;
  EXPECT_TRUE(d.script.ends_with(");")) << d.script;
  return json::parse(d.script.substr(head.size(), d.script.size() - head.size() - 2));
}

TEST(ChannelRegistry, IdsAreScopedToTheirViewAndRoutedUntilMutedOrClosed) {
  ChannelRegistry reg;
  reg.open({1, 7});
  reg.open({2, 7});  // the same number in another page is another channel
  EXPECT_TRUE(reg.send({1, 7}, "one"));
  EXPECT_FALSE(reg.send({2, 7}, "two"));  // rides the flush already asked for
  EXPECT_FALSE(reg.send({3, 7}, "nobody"));  // not open in that page: dropped
  reg.mute({1, 7});
  reg.mute({9, 9});  // unknown channels are ignored
  reg.send({1, 7}, "after the mute");
  auto all = reg.take_all();
  ASSERT_EQ(all.size(), 2u);
  std::map<ViewId, json> by_view;
  for (auto& [view, d] : all) by_view[view] = batch_of(d);
  EXPECT_EQ(by_view[1], json::parse(R"([[7,"one"]])"));
  EXPECT_EQ(by_view[2], json::parse(R"([[7,"two"]])"));
  EXPECT_TRUE(reg.send({2, 7}, "next frame"));  // the flush ran: the next message asks again

  reg.close_view(2);
  EXPECT_EQ(reg.queued_views(), 0u);
  EXPECT_FALSE(reg.send({2, 7}, "closed"));
  EXPECT_TRUE(reg.take_all().empty());
}

// A message keeps the order of its keys on its way into the page's script (a stream delta leads
// with its "kind").
TEST(ChannelRegistry, AMessageIsWrittenWithItsKeysInOrder) {
  ChannelRegistry reg;
  reg.open({1, 7});
  reg.send({1, 7}, nlohmann::ordered_json{{"kind", "usage"}, {"prompt", 120}, {"completion", 100}});
  reg.send({1, 7}, nlohmann::ordered_json{{"kind", "error"}, {"code", "aborted"}, {"message", "User aborted"}});
  EXPECT_EQ(reg.take(1).script,
            "window.__quillmere_ipc&&window.__quillmere_ipc.deliver("
            R"([[7,{"kind":"usage","prompt":120,"completion":100}],[7,{"kind":"error","code":"aborted","message":"User aborted"}]]);)");
}

TEST(ChannelRegistry, ACallsAnswerWaitsBehindItsMessagesAndTheEndMarks) {
  ChannelRegistry reg;
  std::vector<std::string> finished;
  const std::vector<app::ChannelId> first{4, 5}, second{5};
  reg.open({1, 4});
  reg.open({1, 5});
  reg.open({1, 5});  // one channel carried by two calls at once
  for (int i = 0; i < 3; ++i) reg.send({1, 4}, i);
  reg.send({1, 5}, "x");
  reg.end_call(1, first, [&] { finished.push_back("first"); });
  reg.send({1, 4}, "after its call ended");  // dropped: the channel was released
  reg.send({1, 5}, "y");                     // still held by the second call
  reg.end_call(1, second, [&] { finished.push_back("second"); });
  ChannelRegistry::Delivery d = reg.take(1);
  // Channel 4 ends with the first call; 5 only with the second, after its last message.
  EXPECT_EQ(batch_of(d), json::parse(R"([[4,0],[4,1],[4,2],[5,"x"],[4],[5,"y"],[5]])"));
  EXPECT_TRUE(finished.empty());  // the answers are finished only once the page ran the script
  ASSERT_EQ(d.after.size(), 2u);
  for (auto& after : d.after) after();
  EXPECT_EQ(finished, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(reg.open_channels(), 0u);
  EXPECT_EQ(reg.queued_views(), 0u);
}

TEST(ChannelRegistry, ClosingAViewHandsBackTheAnswersThatWaited) {
  ChannelRegistry reg;
  const std::vector<app::ChannelId> ids{3};
  reg.open({1, 3});
  reg.send({1, 3}, "lost with the page");
  bool finished = false;
  reg.end_call(1, ids, [&] { finished = true; });
  auto waiting = reg.close_view(1);
  ASSERT_EQ(waiting.size(), 1u);
  waiting[0]();
  EXPECT_TRUE(finished);
  // A call of the closed page that ends later finds its channels gone and only queues its answer.
  reg.end_call(1, ids, [] {});
  EXPECT_EQ(batch_of(reg.take(1)), json::array());
  EXPECT_EQ(reg.open_channels(), 0u);
}

// A long-lived page that streams a hundred thousand calls leaves nothing behind.
TEST(ChannelRegistry, NothingLeaksOverAHundredThousandCallsOnOnePage) {
  ChannelRegistry reg;
  std::size_t answered = 0, flushes = 0;
  for (app::ChannelId call = 0; call < 100000; ++call) {
    const app::ChannelId ids[] = {call % 4096};  // page ids get reused
    reg.open({7, ids[0]});
    if (reg.send({7, ids[0]}, json{{"delta", call}})) ++flushes;
    reg.end_call(7, ids, [&] { ++answered; });
    ChannelRegistry::Delivery d = reg.take(7);
    ASSERT_EQ(d.messages, 2u);
    for (auto& after : d.after) after();
    if (call % 1000 == 0) reg.take_all();  // the frame flush runs now and then
  }
  EXPECT_EQ(answered, 100000u);
  EXPECT_EQ(reg.open_channels(), 0u);
  EXPECT_EQ(reg.queued_views(), 0u);
  EXPECT_LE(flushes, 101u);
}

TEST(ChannelRegistry, ManyMessagesGoToThePageInOneScript) {
  ChannelRegistry reg;
  reg.open({1, 2});
  int asked = 0;
  for (int i = 0; i < 1000; ++i) asked += reg.send({1, 2}, i) ? 1 : 0;
  EXPECT_EQ(asked, 1);
  auto all = reg.take_all();
  ASSERT_EQ(all.size(), 1u);
  json items = batch_of(all[0].second);
  ASSERT_EQ(items.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(items[i], json({2, i}));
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

// A command still working when the main thread runs its queue is not answered for it.
TEST(PendingAnswer, ACallStillRunningIsNotAnsweredWhenTheMainThreadDrains) {
  CallFixture f;
  f.on_main = false;
  app::Responder respond = f.call->responder();  // held by the running command
  f.queue.drain();
  EXPECT_TRUE(f.finished.empty());
  respond({true, "done"});
  respond = nullptr;
  f.queue.drain();
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_EQ(f.finished[0].value, "done");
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
  const std::string items[] = {"[7,{\"seq\":1}]", "[7]"};
  EXPECT_EQ(delivery_script(items), "window.__quillmere_ipc&&window.__quillmere_ipc.deliver([[7,{\"seq\":1}],[7]]);");
  ChannelRegistry reg;
  reg.open({1, 7});
  reg.send({1, 7}, {{"text", "</script>\xe2\x80\xa8\xff"}});
  std::string batch = reg.take(1).script;
  EXPECT_NE(batch.find(R"([7,{"text":"</script>\u2028\ufffd"}])"), std::string::npos) << batch;
  for (unsigned char c : batch) EXPECT_LT(c, 0x80);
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
  hooks.setup = [&](app::AppHandlePtr handle, std::function<void()> ready) {
    EXPECT_NE(handle, nullptr);
    order.push_back("setup");
    ready();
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

// The page starts while the back end's last boot steps run on their own thread: calls that come
// before it is up wait, and run on the main thread in their order once the set-up hook says so
// (from its thread); a call after that runs at once.
TEST(ShellSetup, CallsBeforeTheBackEndIsUpWaitForItInTheirOrder) {
  std::function<void()> ready;
  ShellHooks hooks;
  hooks.setup = [&](app::AppHandlePtr, std::function<void()> say_ready) { ready = std::move(say_ready); };
  ShellCore core(std::move(hooks), ShellOptions{});
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> ran;
  auto call = [&](int n) {
    return [&, n] {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      ran.push_back(n);
    };
  };
  core.run_setup_once();
  ASSERT_TRUE(ready);
  core.when_backend_ready(call(1));
  core.when_backend_ready(call(2));
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(ran.empty()) << "a call ran before the back end was up";
  EXPECT_FALSE(core.backend_ready());

  std::thread boot_thread([&] { ready(); });
  boot_thread.join();
  core.when_backend_ready(call(3));  // still before the main loop has heard of it: held too
  for (int i = 0; i < 50 && ran.size() < 3; ++i) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(core.backend_ready());
  core.when_backend_ready(call(4));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// Without a set-up hook there is no back end to wait for.
TEST(ShellSetup, WithoutASetupHookCallsRunAtOnce) {
  ShellCore core(ShellHooks{}, ShellOptions{});
  core.run_setup_once();
  bool ran = false;
  core.when_backend_ready([&] { ran = true; });
  EXPECT_TRUE(ran);
}


// While the back end is not up, a call is served at once only when the hook names its command
// (and it carries no channel); every other call, and every call without the hook, waits.
TEST(ShellSetup, OnlyTheCommandsTheHookNamesAreServedBeforeTheBackEndIsUp) {
  ShellHooks hooks;
  hooks.serves_before_up = [](std::string_view command) { return command == "is_account_created"; };
  ShellCore core(std::move(hooks), ShellOptions{});
  const std::pair<std::string_view, bool> cases[] = {
      {"ipc://localhost/is_account_created", true},
      {"ipc://localhost/is_account_created?call=4", true},
      {"ipc://localhost/is_account_created?channels=3", false},
      {"ipc://localhost/login", false},
      {"ipc://localhost/is_account_created%20x", false},
      {"qm://localhost/index.html", false},
  };
  for (const auto& [uri, early] : cases) EXPECT_EQ(core.serves_before_up(uri), early) << uri;
  ShellCore without(ShellHooks{}, ShellOptions{});
  EXPECT_FALSE(without.serves_before_up("ipc://localhost/is_account_created"));
}

}  // namespace
}  // namespace quillmere::desktop_shell
