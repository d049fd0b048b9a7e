// Moving 1,000 files of the data folder to the desktop's trash through the file views' command
// (every path checked, then moved with its info file) beside `gio trash` of 1,000 files of the same
// size in the same pass, into the same trash. Goal: trash_over_gio at most 2.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_integration/os_trash.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;

std::vector<std::string> make_files(const fs::path& folder, int n) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    const fs::path p = folder / ("note-" + std::to_string(i) + ".md");
    std::ofstream(p) << "a note of some length, as the file views hold them " << i << '\n';
    paths.push_back(p.string());
  }
  return paths;
}

void BM_TrashThousandFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  quillmere::testing::TempDataDir data;
  quillmere::testing::ScopedEnv xdg("XDG_DATA_HOME", (data.root() / "xdg").string());
  bench::PassTimes times(state, 1e3, {"trash_ms", "gio_ms"});
  int pass = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto ours = make_files(data.data() / ("ours-" + std::to_string(pass)), n);
    const auto theirs = make_files(data.root() / ("gio-" + std::to_string(pass)), n);
    std::string command = "gio trash";
    for (const auto& p : theirs) command += " '" + p + "'";
    ++pass;
    state.ResumeTiming();
    times.time(0, [&] {
      auto moved = desktop_integration::move_paths_to_trash(ours);
      if (!moved || moved->size() != ours.size()) state.SkipWithError("the trash command failed");
    });
    times.time(1, [&] {
      if (std::system(command.c_str()) != 0) state.SkipWithError("gio trash failed");
    });
  }
  times.report();
  times.report_ratio("trash_over_gio", 0, 1);
}
BENCHMARK(BM_TrashThousandFiles)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
