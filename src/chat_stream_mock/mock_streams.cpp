/*
 * Plays two scripted streams into a sink and offers each as a command that runs on one shared
 * thread group. A command returns at once; its worker streams through the page's channel and
 * answers the reply at the end, or the command itself rejects when no worker could be started. In
 * the stall command the run's abort competes with the worker, and StallRun lets just one of them
 * answer.
 */
#include "chat_stream_mock/mock_streams.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/lanes.h"
#include "app/reply.h"
#include "cancel_session/abort_registry.h"

namespace quillmere::chat_stream_mock {
namespace {

using namespace std::chrono_literals;
using chat_stream::StreamDelta;

// Splits into 100 words at the blanks. The reasoning lines depend on that length: with fewer than
// 80 words some of them would never be sent.
constexpr std::string_view kFiller =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
    "magna aliqua, ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
    "consequat, duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla "
    "pariatur, excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est "
    "laborum, sed ut perspiciatis unde omnis iste natus error sit voluptatem accusantium doloremque laudantium, totam "
    "rem aperiam, eaque ipsa quae ab illo inventore veritatis et quasi architecto beatae vitae dicta sunt explicabo";

// The first line opens the stream and the other four follow after every 20th word.
constexpr std::string_view kReasoning[] = {
    "Let me think about this carefully. ", "I should break the task down into smaller steps. ",
    "Considering the user's context and intent. ", "Double-checking my reasoning before answering. ",
    "I am now ready to write a complete response. "};

// Sleeps for `d` unless `stop` fires first; false when it fired.
bool pause(std::chrono::milliseconds d, std::stop_token stop) {
  // A zero gap, as from a rate above 1000, does not wait and only looks at the stop token.
  if (d.count() <= 0) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; });
}

// The threads of the development streams; each ends soon after its call's stop signal fires.
app::ThreadGroup& mock_threads() {
  // Destroyed at exit, which stops its threads and joins them.
  static app::ThreadGroup group("chat-stream-mock");
  return group;
}

}  // namespace

bool mock_stream_response(chat_stream::StreamSink& sink, std::uint32_t target_rate, std::stop_token stop) {
  // The clamp also keeps a rate of 0 from dividing by zero. The division drops the remainder: rate
  // 1 gives 1000 ms, 50 gives 20 ms, 300 gives 3 ms, and anything above 1000 gives no gap.
  const std::uint32_t rate = std::clamp<std::uint32_t>(target_rate, 1, 2000);
  const std::chrono::milliseconds gap(1000 / rate);
  std::vector<std::string> words;
  std::istringstream in{std::string(kFiller)};
  for (std::string w; in >> w;) words.push_back(w);

  std::size_t sentences = 0;
  sink.send(chat_stream::ThinkingDelta{std::string(kReasoning[sentences++])});
  if (!pause(gap, stop)) return false;
  std::uint64_t sent = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each word after the first brings its own leading blank, so the page can join the deltas as
    // they come and get the filler text back.
    sink.send(chat_stream::TextDelta{i == 0 ? words[i] : " " + words[i]});
    ++sent;
    // True at i = 19, 39, 59, 79 and 99. By i = 99 all five lines are used up, and the size check
    // keeps the index inside the array.
    if (i % 20 == 19 && sentences < std::size(kReasoning))
      sink.send(chat_stream::ThinkingDelta{std::string(kReasoning[sentences++])});
    if (!pause(gap, stop)) return false;
  }
  sink.send(chat_stream::UsageDelta{120, sent});
  sink.send(chat_stream::TurnDone{});
  return true;
}

bool mock_stall_response(chat_stream::StreamSink& sink, std::uint64_t death_ms, const std::atomic<bool>& aborted,
                         std::stop_token stop) {
  // The steady clock keeps the wait independent of changes to the system time. A `death_ms` of 120
  // is waited as 50, 50 and about 20 ms; 0 skips the loop and fails at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(death_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!pause(std::min<std::chrono::milliseconds>(left, 50ms), stop)) return false;
  }
  // Looked at only after the full wait: an abort does not shorten the stall, it keeps the closing
  // error and turn_done from following the aborted delta.
  if (aborted.load(std::memory_order_relaxed)) return true;
  sink.send(chat_stream::ErrorDelta{"provider_error", "the connection died before the model answered"});
  sink.send(chat_stream::TurnDone{});
  return true;
}

namespace {

// One stall call: whichever ends first, the worker or the run's abort, answers it.
struct StallRun {
  app::Reply reply;
  app::Channel channel;
  std::atomic<bool> aborted{false};
  std::mutex mutex;
  bool answered = false;  // under mutex
  cancel_session::AbortRegistry::Registration registration;
  // Empty for a run without a request id. Declared after `registration`, so it is destroyed first
  // and the callback is gone before the registration is.
  std::optional<std::stop_callback<std::function<void()>>> on_abort;

  StallRun(app::Reply r, app::Channel c) : reply(std::move(r)), channel(std::move(c)) {}

  // Takes the answer and releases the run's registration; false when the other side already
  // took it.
  bool take_answer() {
    // Worker and abort callback come here from different threads; the one that finds `answered`
    // false owns the reply. Without a request id the registration released here is still the
    // default one.
    std::lock_guard lock(mutex);
    if (answered) return false;
    answered = true;
    registration.release();
    return true;
  }
};

void dev_chat_stream_mock(app::Reply reply, std::uint32_t target_rate, app::Channel channel) {
  const bool started = mock_threads().spawn(
      [reply, channel, target_rate](std::stop_token stop) {
        chat_stream::ChannelSink sink(channel);
        if (mock_stream_response(sink, target_rate, stop))
          reply.finish();
        else
          reply.reject(std::string("mock stream task failed: the task was cancelled"));
      },
      reply.stop()->token());
  // No worker exists to answer in this case, so the reply is rejected here.
  if (!started) reply.reject(std::string("mock stream task failed: the program is shutting down"));
}

void dev_chat_stream_mock_stall(app::Reply reply, std::optional<std::string> request_id,
                                std::optional<std::uint64_t> death_ms, app::Channel channel) {
  auto run = std::make_shared<StallRun>(reply, channel);
  if (request_id) {
    run->registration = cancel_session::abort_registry().register_run(*request_id);
    // The abort answers at once; the worker sleeps on and then ends silently.
    std::weak_ptr<StallRun> weak = run;
    // The callback is stored in the run, so a strong pointer in it would make the run own itself.
    // If the signal is already set, the callback runs right here, before the worker starts, and
    // the worker later finds the answer taken.
    run->on_abort.emplace(run->registration.signal()->token(), std::function<void()>([weak] {
      auto r = weak.lock();
      if (!r || !r->take_answer()) return;
      r->aborted.store(true, std::memory_order_relaxed);
      // Sent before the reply finishes, so the page has the aborted delta when its call ends.
      chat_stream::ChannelSink(r->channel).send(chat_stream::aborted_delta());
      r->reply.finish();
    }));
  }
  const std::uint64_t stall = death_ms.value_or(15000);
  const bool started = mock_threads().spawn(
      [run, stall](std::stop_token stop) {
        chat_stream::ChannelSink sink(run->channel);
        const bool finished = mock_stall_response(sink, stall, run->aborted, stop);
        // Destroying the callback waits for one that is running on another thread, so afterwards
        // the abort has either answered completely or never will. This must happen without holding
        // the run's mutex, which the callback itself needs.
        run->on_abort.reset();
        if (!run->take_answer()) return;
        if (finished)
          run->reply.finish();
        else
          run->reply.reject(std::string("mock stall task failed: the task was cancelled"));
      },
      reply.stop()->token());
  if (!started) {
    // The abort may have answered between registration and the failed start, so this path takes
    // the same two steps as the worker before it rejects.
    run->on_abort.reset();
    if (run->take_answer()) reply.reject(std::string("mock stall task failed: the program is shutting down"));
  }
}

}  // namespace

std::size_t running_mock_streams() { return mock_threads().running(); }

void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  // The payload's keys are read in the order the commands list them, the channel last.
  table.add("dev_chat_stream_mock", &dev_chat_stream_mock, app::reply(), arg<std::uint32_t>("targetRate"),
            app::channel("onStream"));
  // Both options may be missing: without "requestId" the run cannot be aborted by id, and without
  // "deathMs" it stalls for 15000 ms.
  table.add("dev_chat_stream_mock_stall", &dev_chat_stream_mock_stall, app::reply(), opt<std::string>("requestId"),
            opt<std::uint64_t>("deathMs"), app::channel("onStream"));
}

}  // namespace quillmere::chat_stream_mock
