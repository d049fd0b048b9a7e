// A release with one artefact of 1 GB (10^9 bytes: curl refuses to load 1 GiB for --data-binary), uploaded by the program, beside `curl --data-binary @file`
// of the same file to the same stand-in (a loopback HTTPS sink that reads every body through),
// each pair in the same pass. Goal: upload_over_curl at most 1.5, and the program's resident
// memory flat: rss_growth_mb (the highest sample above the level before the upload) does not grow
// with the file. The artefact is a sparse file made for the run and removed after it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "forge_release/forge_http.h"
#include "forge_release/release.h"
#include "git_credentials_store/credential_file.h"
#include "support/pass_times.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace {

using quillmere::bench::rss_kib;

using namespace quillmere;
namespace fs = std::filesystem;

// The sink in a child of its own, stopped at the end of the benchmark.
struct Sink {
  pid_t pid = -1;
  int port = 0;
  Sink(const fs::path& folder) {
    const fs::path cert = folder / "cert.pem", key = folder / "key.pem", port_file = folder / "port";
    const std::string make = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' 2>/dev/null",
        key.string(), cert.string());
    if (std::system(make.c_str()) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::execlp("python3", "python3", QM_SINK_SCRIPT, cert.c_str(), key.c_str(), port_file.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100 && port == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream(port_file) >> port;
    }
  }
  ~Sink() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void BM_ReleaseUpload(benchmark::State& state) {
  testing::TempDataDir dir;
  Sink sink(dir.root());
  if (sink.port == 0) {
    state.SkipWithError("the forge stand-in did not start (python3 and openssl are needed)");
    return;
  }
  const std::string base = fmt::format("https://127.0.0.1:{}", sink.port);
  const fs::path ca = dir.root() / "cert.pem";
  forge_release::route_hosts_for_tests({{"api.github.com", base}, {"uploads.github.com", base}}, ca.string());
  if (auto st = git_credentials_store::upsert("api.github.com", "", "ghp_bench"); !st) {
    state.SkipWithError(st.error().c_str());
    return;
  }
  const fs::path repo = dir.root() / "repo";
  fs::create_directories(repo);
  const fs::path artefact = repo / "big.bin";
  { std::ofstream(artefact, std::ios::binary); }
  fs::resize_file(artefact, static_cast<std::uintmax_t>(state.range(0)));
  const std::string curl = fmt::format(
      "curl -s -f -o /dev/null --cacert '{}' -H 'Content-Type: application/octet-stream' -H 'Authorization: token t' "
      "--data-binary @'{}' '{}/repos/o/r/releases/1/assets?name=big.bin'",
      ca.string(), artefact.string(), base);
  forge_release::ReleaseRequest req{.forge = "github", .host = std::nullopt, .owner = "o", .repo = "r", .tag = "v1",
                                    .title = "v1", .body = std::nullopt, .artifacts = {"big.bin"},
                                    .target_commitish = std::nullopt, .workspace = repo.string()};
  long growth = 0;
  bench::PassTimes times(state, 1e3, {"upload_ms", "curl_ms"});
  for (auto _ : state) {
    const long before = rss_kib();
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        growth = std::max(growth, rss_kib() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    times.time(0, [&] {
      auto url = forge_release::create_release(req);
      if (!url) state.SkipWithError(url.error().message().c_str());
    });
    done = true;
    sampler.join();
    times.time(1, [&] {
      if (std::system(curl.c_str()) != 0) state.SkipWithError("the curl baseline failed");
    });
  }
  times.report();
  times.report_ratio("upload_over_curl", 0, 1);
  state.counters["rss_growth_mb"] = static_cast<double>(growth) / 1024.0;
  forge_release::route_hosts_for_tests({}, std::nullopt);
  fs::remove(artefact);
}
// The artefact's size in bytes: the benchmark's argument.
BENCHMARK(BM_ReleaseUpload)->Arg(64'000'000)->Arg(1'000'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
