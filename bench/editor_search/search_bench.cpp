// Content search of a 10,000-file tree through the session's bound executor (the road of the
// agent's workspace_search: the routing, the confined child's walk, the answer) beside
// `grep -rn` over the same tree, run in the same process the same way each iteration. The goal
// is at most 1.5 times grep's time. The tree: 100 folders of 100 source-like files of 60 lines,
// one line in ten files holding the needle, so the whole tree is read and few hits come back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "executor/registry.h"
#include "executor/sandboxer.h"
#include "support/search_tree.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::executor;

struct Fixture {
  testing::TempDir tmp;
  fs::path root = fs::canonical(tmp.path()) / "tree";
  std::shared_ptr<ExecutorRegistry> registry = std::make_shared<ExecutorRegistry>();
  std::string error;

  Fixture() {
    bench::write_search_tree(root);
    const Whitelist wl = Whitelist{}.with(root, AccessMode::ReadWrite);
    auto ex = LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"a", "s", wl});
    if (!ex) {
      error = ex.error();
      return;
    }
    security::TokenIssuer issuer;
    registry->insert("a", "s", std::move(*ex), issuer.issue("a", "s", wl.snapshot(), std::chrono::seconds(3600)));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::size_t search(Fixture& f, bool case_sensitive, bool fixed = false) {
  op::Search s{f.root.string(), bench::kSearchNeedle, case_sensitive, fixed, {}, 1'000'000};
  FsOpResult r = route_fs_op(*f.registry, "a", "s", s);
  auto* found = std::get_if<res::Searched>(&r);
  return found ? found->matches.size() : 0;
}

void run_search(benchmark::State& state, bool case_sensitive, bool fixed = false) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  std::size_t hits = 0;
  for (auto _ : state) hits = search(f, case_sensitive, fixed);
  if (hits != bench::kSearchHits) state.SkipWithError(fmt::format("{} hits", hits).c_str());
  state.counters["hits"] = static_cast<double>(hits);
}

// The tool's default: case-insensitive expression.
void BM_SearchThroughExecutor(benchmark::State& state) { run_search(state, false); }
void BM_SearchThroughExecutorCaseSensitive(benchmark::State& state) { run_search(state, true); }
void BM_SearchThroughExecutorFixed(benchmark::State& state) { run_search(state, true, true); }

void BM_GrepRn(benchmark::State& state) { bench::time_grep(state, "-rn", fixture().root.string()); }

BENCHMARK(BM_GrepRn)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SearchThroughExecutor)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SearchThroughExecutorCaseSensitive)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SearchThroughExecutorFixed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
