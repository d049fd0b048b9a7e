// Cost of the command table and glue around a command: one synchronous call dispatched by name
// (payload parse, argument conversion, answer forming) beside a direct call of the same function
// with the same arguments, and an asynchronous call through the runtime beside a bare task post.
#include <benchmark/benchmark.h>

#include <future>
#include <string>

#include "app/command_table.h"
#include "app/worker_pool.h"

namespace {

using namespace quillmere::app;

// The command body both paths run: a little work on its two arguments.
std::size_t body(const std::string& kind, const std::string& message) { return kind.size() * 31 + message.size(); }

// The command function called directly with its three arguments passed by value, as the glue
// passes them.
std::size_t qm_trace_fn(std::string kind, std::string level, std::string message) { return body(kind, message) + level.size(); }

const std::string kPayload = R"({"kind":"stream","level":"info","message":"first delta after 182 ms"})";

CommandTable& table() {
  static CommandTable* t = [] {
    auto* t = new CommandTable();
    // qm_trace is the desktop integration's (49), tessel_open_app the MCP host's (27).
    ModuleRegistration as_bench(*t, "bench", {27, 49});
    // qm_trace is synchronous and tessel_open_app (the last position) asynchronous.
    t->add("qm_trace", &qm_trace_fn, arg<std::string>("kind"), arg<std::string>("level"), arg<std::string>("message"));
    t->add("tessel_open_app", [](std::string kind, std::string message) { return body(kind, message); },
           arg<std::string>("kind"), arg<std::string>("message"));
    return t;
  }();
  return *t;
}

void BM_DirectCall(benchmark::State& state) {
  std::string kind = "stream", level = "info", message = "first delta after 182 ms";
  auto* volatile fn = &qm_trace_fn;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(kind, level, message));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DirectCall);

void BM_SyncDispatch(benchmark::State& state) {
  CommandContext ctx;
  std::size_t answered = 0;
  for (auto _ : state) {
    CommandCall call;
    call.name = "qm_trace";
    call.payload = kPayload;
    call.respond = [&](CommandAnswer a) { answered += a.ok; };
    table().dispatch(std::move(call), ctx);
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_SyncDispatch);

// The same body as a task on the pool, answered through a promise: what any asynchronous path
// costs before the table and glue add their share.
void BM_PlainTaskRoundTrip(benchmark::State& state) {
  WorkerPool pool("bench", 2);
  std::string kind = "stream", message = "first delta after 182 ms";
  for (auto _ : state) {
    std::promise<std::size_t> done;
    auto f = done.get_future();
    pool.post([&] { done.set_value(body(kind, message)); });
    benchmark::DoNotOptimize(f.get());
  }
}
BENCHMARK(BM_PlainTaskRoundTrip);

void BM_AsyncDispatchRoundTrip(benchmark::State& state) {
  WorkerPool pool("bench", 2);
  CommandContext ctx{nullptr, nullptr, &pool};
  for (auto _ : state) {
    std::promise<CommandAnswer> done;
    auto f = done.get_future();
    CommandCall call;
    call.name = "tessel_open_app";
    call.payload = kPayload;
    call.respond = [&](CommandAnswer a) { done.set_value(std::move(a)); };
    table().dispatch(std::move(call), ctx);
    benchmark::DoNotOptimize(f.get());
  }
}
BENCHMARK(BM_AsyncDispatchRoundTrip);

// An unknown name: the lookup alone, refused without touching the payload.
void BM_UnknownName(benchmark::State& state) {
  CommandContext ctx;
  CommandCall call;
  call.name = "tessel_open_apps";
  call.payload = kPayload;
  for (auto _ : state) benchmark::DoNotOptimize(table().dispatch(std::move(call), ctx));
}
BENCHMARK(BM_UnknownName);

}  // namespace
