// The editor window's directory search over a 10,000-file folder of the data directory beside
// `grep -rl` over the same folder, each run the same way every iteration. The goal is at most 1.5
// times grep's time. The tree: 100 folders of 100 source-like files of 60 lines, one line in ten
// files holding the needle, so every file is read and few matches come back.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/search_tree.h"
#include "support/temp_dir.h"
#include "thimra_editor/search.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

struct Fixture {
  testing::TempDataDir env;
  fs::path tree = env.data() / "workspaces/home/bench";

  Fixture() { bench::write_search_tree(tree); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run_search(benchmark::State& state, bool case_sensitive) {
  auto& f = fixture();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = thimra_editor::search_in_directory("workspaces/home/bench", bench::kSearchNeedle, case_sensitive, 100'000);
    hits = r ? r->matches.size() : 0;
  }
  if (hits != bench::kSearchHits) state.SkipWithError(fmt::format("{} hits", hits).c_str());
  state.counters["hits"] = static_cast<double>(hits);
  (void)f;
}

// The command's default is case-insensitive; grep -rl is the plain case-sensitive scan.
void BM_DirectorySearch(benchmark::State& state) { run_search(state, false); }
void BM_DirectorySearchCaseSensitive(benchmark::State& state) { run_search(state, true); }

void grep(benchmark::State& state, const char* flags) { bench::time_grep(state, flags, fixture().tree.string()); }

void BM_GrepRl(benchmark::State& state) { grep(state, "-rl"); }
void BM_GrepRli(benchmark::State& state) { grep(state, "-rli"); }

BENCHMARK(BM_GrepRl)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GrepRli)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DirectorySearch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DirectorySearchCaseSensitive)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
