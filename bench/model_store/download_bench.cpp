// The verified download of one model file from a loopback server (streamed to disk, SHA-256 while
// writing, renamed when whole) beside the same bytes fetched by curl into openssl's SHA-256 in the
// same pass. The goal: at least 0.8 of the baseline's rate (curl_over_store at least 0.8).
// Size in MiB: the benchmark's argument.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "crypto/digest.h"
#include "jobs/job_registry.h"
#include "model_store/download/verified_download.h"
#include "model_store/store_layout.h"
#include "support/loopback_http.h"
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
BENCHMARK(BM_VerifiedDownload)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
