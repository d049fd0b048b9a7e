// Long work beside short calls: 32 slow streaming commands (each sends a channel message every
// 50 ms for 2 s) run while a short command is called again and again, and the short command's
// latency is set beside the same command's latency on an idle table, in the same run. The streams
// answer through a continuation and send from threads their module owns, so they hold no command
// worker and the ratio stays near 1 (the goal is under 2). For contrast, the same streams written
// the naive way, sleeping on a command worker, are measured too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/headless_app_handle.h"
#include "app/lanes.h"
#include "app/reply.h"
#include "app/worker_pool.h"

namespace {

using namespace quillmere::app;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 32;
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr auto kStreamFor = std::chrono::seconds(2);
constexpr int kShortCalls = 200;

// Sleeps for `d` unless the token fires first; false when it fired.
bool pause(std::stop_token token, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, token, d, [] { return false; }) && !token.stop_requested();
}

struct Bench {
  WorkerPool runtime{"bench-rt", default_runtime_threads()};
  std::shared_ptr<HeadlessAppHandle> handle = std::make_shared<HeadlessAppHandle>();
  ThreadGroup streams{"bench-stream"};
  CommandTable table;

  Bench() {
    // The short command: a little work and an answer.
    // login is the user account's (4), the chat commands subsystem 7's.
    ModuleRegistration as_bench(table, "bench", {4, 7});
    table.add("login", [](std::string password) { return password.size() * 31; }, arg<std::string>("password"));
    // The stream on the lanes: answers later, sends from a thread of the group.
    table.add("send_chat_message_with_tools_stream", [this](Reply reply, Channel channel) {
      bool started = streams.spawn([reply, channel](std::stop_token token) {
        auto end = Clock::now() + kStreamFor;
        int n = 0;
        while (Clock::now() < end && pause(token, kTick)) channel.send({{"delta", n++}});
        reply.finish(n);
      }, reply.stop()->token());
      if (!started) reply.reject(std::string("the program is stopping"));
    }, reply(), channel("onStream"));
    // The same stream the naive way: it sleeps on the command worker.
    table.add("send_chat_message_with_tools", [](Channel channel) {
      auto end = Clock::now() + kStreamFor;
      int n = 0;
      while (Clock::now() < end) {
        std::this_thread::sleep_for(kTick);
        channel.send({{"delta", n++}});
      }
      return n;
    }, channel("onStream"));
  }

  CommandContext context() { return CommandContext{handle, nullptr, &runtime, nullptr}; }

  void start_streams(const char* name, std::vector<std::future<CommandAnswer>>& done) {
    for (int i = 0; i < kStreams; ++i) {
      auto answer = std::make_shared<std::promise<CommandAnswer>>();
      done.push_back(answer->get_future());
      CommandCall call;
      call.name = name;
      call.payload = R"({"onStream":"__CHANNEL__:)" + std::to_string(i + 1) + "\"}";
      call.respond = [answer](CommandAnswer a) { answer->set_value(std::move(a)); };
      table.dispatch(std::move(call), context());
    }
  }

  // Mean latency of the short command, in microseconds, over `calls` calls made one after another.
  double short_call_latency(int calls) {
    std::vector<double> us;
    us.reserve(calls);
    for (int i = 0; i < calls; ++i) {
      std::promise<CommandAnswer> answer;
      auto got = answer.get_future();
      CommandCall call;
      call.name = "login";
      call.payload = R"({"password":"correct horse"})";
      call.respond = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
      auto t0 = Clock::now();
      table.dispatch(std::move(call), context());
      got.wait();
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      // Spread the calls over the streams' run rather than bunching them at its start.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double sum = 0;
    for (double v : us) sum += v;
    return sum / us.size();
  }
};

void BM_ShortCallBesideSlowStreams(benchmark::State& state) {
  Bench bench;
  double idle = 0, lanes = 0, naive = 0;
  for (auto _ : state) {
    idle = bench.short_call_latency(kShortCalls);

    std::vector<std::future<CommandAnswer>> done;
    bench.start_streams("send_chat_message_with_tools_stream", done);
    lanes = bench.short_call_latency(kShortCalls);
    for (auto& d : done) d.wait();

    // The naive streams hold every worker for 2 s; a few short calls show what that costs.
    done.clear();
    bench.start_streams("send_chat_message_with_tools", done);
    naive = bench.short_call_latency(5);
    for (auto& d : done) d.wait();
  }
  state.counters["idle_us"] = idle;
  state.counters["beside_32_streams_us"] = lanes;
  state.counters["ratio"] = lanes / idle;
  state.counters["ratio_blocking_workers"] = naive / idle;
  std::printf("short command beside %d slow streams: %.1f us against %.1f us idle, ratio %.2f (goal < 2); "
              "with the streams sleeping on the workers: ratio %.0f\n",
              kStreams, lanes, idle, lanes / idle, naive / idle);
}
BENCHMARK(BM_ShortCallBesideSlowStreams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
