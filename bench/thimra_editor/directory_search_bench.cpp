// The editor window's directory search over a 10,000-file folder of the data directory beside
// `grep -rl` over the same folder, each run the same way every iteration. The goal is at most 1.5
// times grep's time. The tree: 100 folders of 100 source-like files of 60 lines, one line in ten
// files holding the needle, so every file is read and few matches come back.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "thimra_editor/search.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kLines = 60;

struct Fixture {
  testing::TempDataDir env;
  fs::path tree = env.data() / "workspaces/home/bench";

  Fixture() {
    for (int d = 0; d < kFolders; ++d) {
      const fs::path dir = tree / fmt::format("pkg{:03}", d);
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::ofstream out(dir / fmt::format("module_{:03}.cpp", f));
        for (int l = 0; l < kLines; ++l) {
          if (f % 10 == 0 && l == 30) out << "  // NEEDLE_MARK: revisit this branch before the release\n";
          else out << fmt::format("  int value_{}_{} = compute(input_{}, {}); // step {} of the loop\n", d, l, f, l * 7, l);
        }
      }
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run_search(benchmark::State& state, bool case_sensitive) {
  auto& f = fixture();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = thimra_editor::search_in_directory("workspaces/home/bench", "NEEDLE_MARK", case_sensitive, 100'000);
    hits = r ? r->matches.size() : 0;
  }
  if (hits != kFolders * kFilesPerFolder / 10) state.SkipWithError(fmt::format("{} hits", hits).c_str());
  state.counters["hits"] = static_cast<double>(hits);
  (void)f;
}

// The command's default is case-insensitive; grep -rl is the plain case-sensitive scan.
void BM_DirectorySearch(benchmark::State& state) { run_search(state, false); }
void BM_DirectorySearchCaseSensitive(benchmark::State& state) { run_search(state, true); }

void grep(benchmark::State& state, const char* flags) {
  const std::string root = fixture().tree.string();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"grep", flags, "NEEDLE_MARK", root.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      state.SkipWithError("grep did not start");
      return;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

void BM_GrepRl(benchmark::State& state) { grep(state, "-rl"); }
void BM_GrepRli(benchmark::State& state) { grep(state, "-rli"); }

BENCHMARK(BM_GrepRl)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GrepRli)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DirectorySearch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DirectorySearchCaseSensitive)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
