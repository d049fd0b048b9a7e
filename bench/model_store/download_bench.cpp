// The verified download of one model file from a loopback server (streamed to disk, SHA-256 while
// writing, renamed when whole) beside the same bytes fetched by curl into openssl's SHA-256 in the
// same pass. The goal: at least 0.8 of the baseline's rate (curl_over_store at least 0.8).
// Size in MiB: the benchmark's argument.
//
// And the program's own memory while it downloads a 2 GiB file from a server in another process:
// anon_growth_mib, the rise of its anonymous resident memory above where it started, stays flat:
// the same few MiB of buffers for 64 MiB as for 2 GiB.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <filesystem>

#include <fmt/format.h>

#include "crypto/digest.h"
#include "jobs/job_registry.h"
#include "model_store_core/download/verified_download.h"
#include "model_store_core/store_layout.h"
#include "support/loopback_http.h"
#include "local_runtime/file_hash.h"
#include "local_runtime/servers.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;

void BM_VerifiedDownload(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string digest = crypto::hex_lower(crypto::sha256(body));
  testing::LoopbackHttpServer server([&](const testing::RecordedRequest& r) { return testing::Reply::file(r, body); });
  testing::TempDir root;
  const std::filesystem::path dir = root.path() / "models" / "user" / "bench";

  model_store::FetchedModelSpec wanted;
  wanted.id = "bench";
  wanted.version = 1;
  wanted.base_url = server.base_url() + "/";
  wanted.files = {{"weights.bin", "weights.bin", digest, size}};
  const std::string baseline =
      fmt::format("curl -s {}/weights.bin | openssl dgst -sha256 > /dev/null", server.base_url());

  bench::PassTimes times(state, 1e3, {"store_ms", "curl_ms"});
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    times.time(0, [&] {
      jobs::Job job = jobs::job_registry().start("bench", nullptr);
      auto done = model_store::download::download_verified(dir, wanted, job);
      if (!done) state.SkipWithError(done.error().c_str());
      job.succeed();
    });
    times.time(1, [&] {
      if (std::system(baseline.c_str()) != 0) state.SkipWithError("the curl baseline failed");
    });
  }
  times.report();
  times.report_ratio("curl_over_store", 1, 0);
}
BENCHMARK(BM_VerifiedDownload)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(5);

// RssAnon of this process in KiB.
long anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("RssAnon:")) return std::atol(line.c_str() + 8);
  return 0;
}

void BM_DownloadResidentMemory(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  testing::TempDir root;
  const std::filesystem::path served = root.path() / "served";
  std::filesystem::create_directories(served);
  {  // a sparse file: the serving side reads zeros without holding them
    std::ofstream f(served / "weights.bin", std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 1));
    f.put('\0');
  }
  auto digest = local_runtime::hash_file(served / "weights.bin");
  auto port = local_runtime::pick_free_port();
  if (!digest || !*digest || !port) return state.SkipWithError("no digest or no port");
  const pid_t server = ::fork();
  if (server == 0) {
    ::execl("/usr/bin/python3", "python3", "-m", "http.server", std::to_string(*port).c_str(), "--bind", "127.0.0.1",
            "--directory", served.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string base = fmt::format("http://127.0.0.1:{}", *port);
  const std::string probe = fmt::format("curl -s -o /dev/null {}/", base);
  for (int i = 0; i < 100 && std::system(probe.c_str()) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  model_store::FetchedModelSpec wanted;
  wanted.id = "bench";
  wanted.version = 1;
  wanted.base_url = base + "/";
  wanted.files = {{"weights.bin", "weights.bin", **digest, size}};
  const std::filesystem::path dir = root.path() / "models" / "user" / "bench";
  long growth = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    const long before = anon_kib();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), anon_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    jobs::Job job = jobs::job_registry().start("bench", nullptr);
    auto fetched = model_store::download::download_verified(dir, wanted, job);
    job.succeed();
    done = true;
    sampler.join();
    if (!fetched) state.SkipWithError(fetched.error().c_str());
    growth = std::max(growth, peak.load() - before);
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  state.counters["anon_growth_mib"] = static_cast<double>(growth) / 1024.0;
  state.counters["file_mib"] = static_cast<double>(size >> 20);
}
BENCHMARK(BM_DownloadResidentMemory)->Arg(64)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
