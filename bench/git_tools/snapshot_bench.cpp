// The repository status snapshot of a folder holding 32 small repositories (each with a modified,
// a staged and an untracked file), beside running `git status --porcelain` in each of them one
// after another, in the same pass. Goals: snapshot_ms at most 1.2 times sequential_status_ms; a
// repeat within the cache window (cached_us) under 1 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process/spawn.h"
#include "git_tools/snapshot.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;

void sh(const std::string& line) {
  if (std::system(line.c_str()) != 0) std::abort();
}

struct Repos {
  Repos() {
    testing::write_file(dd.home() / ".gitconfig", "[user]\n\tname = Bench\n\temail = bench@example.invalid\n");
    root = fs::canonical(dd.root()) / "work";
    for (int i = 0; i < 32; ++i) {
      const fs::path dir = root / ("group" + std::to_string(i % 4)) / ("repo" + std::to_string(i));
      fs::create_directories(dir / "src");
      for (int f = 0; f < 20; ++f) testing::write_file(dir / "src" / ("file" + std::to_string(f) + ".c"), "int x;\n");
      const std::string q = "'" + dir.string() + "'";
      sh("git init -q " + q + " && git -C " + q + " add -A && git -C " + q + " commit -q -m init");
      testing::write_file(dir / "src" / "file0.c", "int y;\n");
      testing::write_file(dir / "staged.c", "s\n");
      sh("git -C " + q + " add staged.c");
      testing::write_file(dir / "untracked.txt", "u\n");
      repos.push_back(dir);
    }
  }
  testing::TempDataDir dd;
  fs::path root;
  std::vector<fs::path> repos;
};

Repos& fixture() {
  static auto* f = new Repos();
  return *f;
}

// Plain `git status --porcelain` in `dir`, its output read to the end.
void plain_status(const fs::path& dir) {
  child_process::SpawnSpec request;
  request.program = "git";
  request.args = {"status", "--porcelain"};
  request.working_dir = dir;
  request.in = child_process::Stdio::Null;
  request.err = child_process::Stdio::Null;
  auto child = child_process::spawn(request);
  if (!child) std::abort();
  char buffer[4096];
  while (::read(child->out.get(), buffer, sizeof buffer) > 0) {
  }
  child_process::reap(child->pid);
}

void BM_StatusSnapshot(benchmark::State& state) {
  auto& f = fixture();
  const auto clock = [] { return git_tools::SnapshotCache::Clock::now(); };
  bench::PassTimes times(state, 1e3, {"snapshot_ms", "sequential_status_ms"});
  for (auto _ : state) {
    git_tools::SnapshotCache cold;
    times.time(0, [&] {
      auto snap = git_tools::git_status_snapshot(f.root.string(), cold, clock);
      if (snap["repos"].size() != 32) state.SkipWithError("not every repository was found");
      benchmark::DoNotOptimize(snap);
    });
    times.time(1, [&] {
      for (const auto& dir : f.repos) plain_status(dir);
    });
  }
  times.report();
  times.report_ratio("snapshot_over_sequential_status", 0, 1);
}
BENCHMARK(BM_StatusSnapshot)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StatusSnapshotCached(benchmark::State& state) {
  auto& f = fixture();
  git_tools::SnapshotCache cache;
  const auto start = git_tools::SnapshotCache::Clock::now();
  // Every repeat falls within the window of the first probe.
  const auto clock = [start] { return start; };
  git_tools::git_status_snapshot(f.root.string(), cache, clock);
  bench::PassTimes times(state, 1e6, {"cached_us", "one_status_us"});
  for (auto _ : state) {
    times.time(0, [&] {
      auto snap = git_tools::git_status_snapshot(f.root.string(), cache, clock);
      benchmark::DoNotOptimize(snap);
    });
    times.time(1, [&] { plain_status(f.repos[0]); });
  }
  times.report();
  times.report_ratio("cached_over_one_status", 0, 1);
}
BENCHMARK(BM_StatusSnapshotCached)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
