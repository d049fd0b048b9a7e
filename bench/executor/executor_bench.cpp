// A small read and write through the confined executor beside the same operation done directly,
// and the child's start (spawn to acknowledgement).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "executor/sandboxer.h"
#include "fsio/file_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::executor;

struct Fixture {
  testing::TempDir tmp;
  fs::path w = fs::canonical(tmp.path());
  Whitelist wl = Whitelist{}.with(w, AccessMode::ReadWrite);
  security::TokenIssuer issuer;
  std::string token = issuer.issue("a", "s", wl.snapshot(), std::chrono::seconds(3600));
  std::unique_ptr<Executor> ex = std::move(*LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"a", "s", wl}));
  std::string payload = std::string(4096, 'q');
  Fixture() { std::ofstream(w / "small.txt") << payload; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadDirect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fsio::read_file(f.w / "small.txt"));
}
void BM_ReadThroughExecutor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.ex->request(f.token, op::Read{(f.w / "small.txt").string()}));
}
void BM_WriteDirect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fsio::atomic_replace(f.w / "direct.txt", f.payload));
}
void BM_WriteThroughExecutor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.ex->request(f.token, op::Write{(f.w / "exec.txt").string(), f.payload}));
}
void BM_ChildStart(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto ex = LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"a", "s", f.wl});
    benchmark::DoNotOptimize(ex);
  }
}

BENCHMARK(BM_ReadDirect);
BENCHMARK(BM_ReadThroughExecutor);
BENCHMARK(BM_WriteDirect);
BENCHMARK(BM_WriteThroughExecutor);
BENCHMARK(BM_ChildStart)->Unit(benchmark::kMillisecond);

}  // namespace
