// Costs of the model server lifecycle against the real server and a tiny model, each beside a
// baseline measured in the same run:
// - BM_WarmEnsure: ensure of a running, registered server beside one plain GET of its /health.
//   Goal: at most 2 ms (ensure_us), no file read and no process started.
// - BM_ColdEnsure: ensure of a stopped server (start, health wait, registration) beside starting
//   the same server by hand and polling /health every 250 ms. Goal: ensure_ms at most hand_ms
//   plus 300.
// - BM_ExitThreeServers: the exit reaper with three servers running. Goal: exit_ms at most 1100.
// Run: build/bench/local_runtime/bench_local_runtime [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process/spawn.h"
#include "http_client/http_client.h"
#include "local_runtime/servers.h"
#include "support/pass_times.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::local_runtime;

struct Setup {
  fs::path root;
  fs::path model;
  bool ok = false;
  Setup() {
    char tmpl[] = "/tmp/qm-bench-runtime-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "QuillmereData");
    ::setenv("QUILLMERE_DATA_DIR", (root / "QuillmereData").c_str(), 1);
    ::setenv("QUILLMERE_GPU_VARIANT", "cpu", 1);
    model = root / "tiny.gguf";
    std::string cmd = std::string("/usr/bin/python3 '") + QM_TINY_MODEL_WRITER + "' '" + QM_GGUF_PY + "' '" +
                      model.string() + "' 2048";
    ok = fs::exists(QM_LLAMA_SERVER) && std::system(cmd.c_str()) == 0;
  }
  ~Setup() { fs::remove_all(root); }
};

Setup& setup() {
  static Setup s;
  return s;
}

ServerStart start() {
  ServerStart s;
  s.resolve = [](const fs::path&, std::string_view id) -> Result<ModelServerSpec> {
    return ModelServerSpec{std::string(id), setup().model, std::nullopt, 2048, 2};
  };
  s.runtime = [](const fs::path&) -> Result<fs::path> { return fs::path(QM_LLAMA_SERVER); };
  s.report = [](auto...) {};
  return s;
}

bool plain_health(std::uint16_t port) {
  http_client::Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  auto got = http_client::perform(r);
  return got && got->status == 200;
}

void BM_WarmEnsure(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the model server or its model writer is missing");
  ModelServers servers;
  auto port = servers.ensure_server_for("tiny", start());
  if (!port) return state.SkipWithError(port.error().c_str());
  bench::PassTimes times(state, 1e6, {"ensure_us", "health_us"});
  for (auto _ : state) {
    times.time(0, [&] { benchmark::DoNotOptimize(servers.ensure_server_for("tiny", start())); });
    times.time(1, [&] { benchmark::DoNotOptimize(plain_health(*port)); });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
  servers.kill_all_at_exit();
}
BENCHMARK(BM_WarmEnsure)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ColdEnsure(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the model server or its model writer is missing");
  bench::PassTimes times(state, 1e3, {"ensure_ms", "hand_ms"});
  for (auto _ : state) {
    ModelServers servers;
    times.time(0, [&] { benchmark::DoNotOptimize(servers.ensure_server_for("tiny", start())); });
    servers.kill_all_at_exit();
    times.time(1, [&] {
      auto port = pick_free_port();
      child_process::SpawnSpec spawn_request;
      spawn_request.program = QM_LLAMA_SERVER;
      spawn_request.args = server_args(ModelServerSpec{"tiny", setup().model, std::nullopt, 2048, 2}, *port);
      spawn_request.in = spawn_request.out = spawn_request.err = child_process::Stdio::Null;
      auto child = child_process::spawn(spawn_request);
      while (!plain_health(*port)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      child_process::stop_group(child->pid, std::chrono::milliseconds(1000));
    });
  }
  times.report();
}
BENCHMARK(BM_ColdEnsure)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ExitThreeServers(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("the model server or its model writer is missing");
  bench::PassTimes times(state, 1e3, {"exit_ms"});
  for (auto _ : state) {
    ModelServers servers;
    for (const char* id : {"a", "b", "c"}) benchmark::DoNotOptimize(servers.ensure_server_for(id, start()));
    times.time(0, [&] { servers.kill_all_at_exit(); });
  }
  times.report();
}
BENCHMARK(BM_ExitThreeServers)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
