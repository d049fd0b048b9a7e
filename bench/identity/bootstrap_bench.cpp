// The session bootstrap of an agent with three core documents, 50 lore notes, 20 bonds and the
// user's bond, beside reading each of those files once through the same encrypted-file reader,
// in the same pass over the same folder. Goal: bootstrap_ms at most twice read_once_ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "crypto/encrypted_file.h"
#include "identity/context_blocks.h"
#include "identity/session_bootstrap.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;

// The index goes into the heading and all twelve lines, so no two files hold the same text:
// paragraph(7) is 814 bytes and paragraph(42) is 827.
std::string paragraph(int i) {
  std::string text = "# Note " + std::to_string(i) + "\n\n";
  for (int k = 0; k < 12; ++k) text += "A line of background that the agent keeps in mind about subject " + std::to_string(i) + ".\n";
  return text;
}

struct BootstrapFixture {
  BootstrapFixture() {
    const fs::path identity = dd.data() / "agents/keeper/IDENTITY";
    // The agent's config is written but left out of files, so the read-once baseline does not
    // count it.
    testing::write_file(dd.data() / "agents/keeper/config.json", "{}");
    for (const char* name : {"IDENTITY.md", "PERSONALITY.md", "BOUNDARIES.md"}) files.push_back(identity / name);
    for (int i = 0; i < 50; ++i) files.push_back(identity / "LORE" / ("note-" + std::to_string(i) + ".md"));
    for (int i = 0; i < 20; ++i) files.push_back(identity / "BONDS" / ("agent-" + std::to_string(i) + ".md"));
    files.push_back(dd.data() / "user/USER/BONDS/keeper.md");
    // The list now holds 3 + 50 + 20 + 1 = 74 paths, and each index doubles as the note number in
    // that file's text.
    for (std::size_t i = 0; i < files.size(); ++i) testing::write_file(files[i], paragraph(static_cast<int>(i)));
  }
  testing::TempDataDir dd;
  std::vector<fs::path> files;
};

BootstrapFixture& fixture() {
  // Built on the first call and kept until the process ends, so a repeated run reuses the same
  // files and pays no set-up again.
  static auto* f = new BootstrapFixture();
  return *f;
}

void BM_SessionBootstrap(benchmark::State& state) {
  auto& f = fixture();
  // Made once outside the loop, so building the time block is not charged to bootstrap_ms.
  const std::string time = identity::current_time_block();
  bench::PassTimes times(state, 1e3, {"bootstrap_ms", "read_once_ms"});
  for (auto _ : state) {
    // Both timings are taken in each pass, so a change in machine load or file cache tends to
    // touch both sides of the ratio.
    times.time(0, [&] {
      auto answer = identity::session_bootstrap_in(f.dd.located(), "keeper", time);
      if (!answer.ok) state.SkipWithError("bootstrap failed");
      benchmark::DoNotOptimize(answer);
    });
    times.time(1, [&] {
      std::size_t bytes = 0;
      // Summing the sizes gives the baseline a result that depends on each read, which
      // DoNotOptimize then keeps alive.
      for (const auto& path : f.files) bytes += crypto::read_or_default_encrypted_file(path, "")->size();
      benchmark::DoNotOptimize(bytes);
    });
  }
  times.report();
  times.report_ratio("bootstrap_over_read_once", 0, 1);
}
BENCHMARK(BM_SessionBootstrap)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
