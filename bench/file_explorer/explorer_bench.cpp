// The explorer's goals, each figure beside the system tool doing the same work in the same pass:
//   BM_ListTenThousand   list_directory_sync of 10,000 entries / `ls -la`          (goal <= 3x)
//   BM_CopyTree          copy_files of a 1 GB tree / `cp -r`                       (goal <= 1.3x)
//   BM_MoveTree          move_files of that tree / `mv`                            (goal <= 1.3x)
//   BM_ThumbnailMiss     a 12 MP JPEG's thumbnail made / `convert -filter Lanczos -resize 400x`
//                        (goal <= 1.5x); hit_ms, a cached request (goal <= 5 ms); index_writes,
//                        the index.json writes of ten requests within 100 ms (goal 1)
//   BM_ScanZip           the scanner on a ZIP of 60,000 entries / `unzip -l`       (goal <= 0.5x)
// QM_BENCH_TREE_MB sets the tree's size in MiB (1024 unless set). The fixtures are made once per
// run in a temporary data directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "file_explorer/listing.h"
#include "file_explorer/operations.h"
#include "file_scan/scanner.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"
#include "thumbnails/cache.h"
#include "thumbnails/maintenance.h"

namespace fs = std::filesystem;
using quillmere::bench::PassTimes;

namespace {

// The data directory of the run and its agent's files folder (not canonical below Files/).
struct Fixture {
  quillmere::testing::TempDataDir env;
  fs::path work;
  Fixture() {
    work = fs::canonical(env.data()) / "agents" / "bench" / "Files" / "work";
    fs::create_directories(work);
  }
};
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

void BM_ListTenThousand(benchmark::State& state) {
  const fs::path folder = fixture().work / "many";
  if (!fs::exists(folder)) {
    fs::create_directories(folder);
    for (int i = 0; i < 10000; ++i) std::ofstream(folder / ("entry-" + std::to_string(i) + ".txt")) << i;
  }
  PassTimes times(state, 1e3, {"explorer_ms", "ls_ms"});
  for (auto _ : state) {
    times.time(0, [&] {
      auto listed = quillmere::file_explorer::list_directory_sync(folder, {});
      if (!listed || listed->size() != 10000) std::abort();
      benchmark::DoNotOptimize(listed);
    });
    times.time(1, [&] { sh("ls -la " + q(folder) + " > /dev/null"); });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
}
BENCHMARK(BM_ListTenThousand)->Unit(benchmark::kMillisecond)->Iterations(20);

fs::path tree() {
  const fs::path root = fixture().work / "tree";
  if (fs::exists(root)) return root;
  const char* mb_text = std::getenv("QM_BENCH_TREE_MB");
  const long mb = mb_text ? std::atol(mb_text) : 1024;
  // 16 folders of 1 MiB files, with small files beside them, as a project tree has.
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (long i = 0; i < mb; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i % 16)) / ("s" + std::to_string(i % 5));
    fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << block;
    std::ofstream(dir / ("n" + std::to_string(i) + ".txt")) << "note " << i;
  }
  sh("sync");
  return root;
}

void BM_CopyTree(benchmark::State& state) {
  const fs::path source = tree();
  const fs::path ours = fixture().work / "copy-ours", theirs = fixture().work / "copy-cp";
  fs::create_directories(ours);
  PassTimes times(state, 1e3, {"explorer_ms", "cp_ms"});
  for (auto _ : state) {
    times.time(0, [&] {
      auto out = quillmere::file_explorer::copy_files({source.string()}, ours.string());
      if (out.error || out.count != 1) std::abort();
    });
    times.time(1, [&] { sh("cp -r " + q(source) + " " + q(theirs)); });
    state.PauseTiming();
    fs::remove_all(ours / "tree");
    fs::remove_all(theirs);
    sh("sync");
    state.ResumeTiming();
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
}
BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MoveTree(benchmark::State& state) {
  const fs::path source = tree();
  const fs::path away = fixture().work / "moved";
  fs::create_directories(away);
  PassTimes times(state, 1e3, {"explorer_ms", "mv_ms"});
  for (auto _ : state) {
    // There with ours, back with mv: the same rename each way.
    times.time(0, [&] {
      auto out = quillmere::file_explorer::move_files({source.string()}, away.string());
      if (out.error || out.count != 1) std::abort();
    });
    times.time(1, [&] { sh("mv " + q(away / "tree") + " " + q(source)); });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
}
BENCHMARK(BM_MoveTree)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ThumbnailMiss(benchmark::State& state) {
  const fs::path photo = fixture().work / "photo.jpg";
  if (!fs::exists(photo)) sh("convert -size 4000x3000 plasma:fractal -blur 0x1 -quality 90 " + q(photo));
  const fs::path theirs = fixture().work / "convert-thumb.png";
  PassTimes times(state, 1e3, {"miss_ms", "convert_ms", "hit_ms"});
  std::uint64_t burst_writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!quillmere::thumbnails::purge_thumbnail_cache()) std::abort();
    state.ResumeTiming();
    times.time(0, [&] {
      if (!quillmere::thumbnails::get_or_create_thumbnail(photo, 400)) std::abort();
    });
    times.time(1, [&] { sh("convert " + q(photo) + " -filter Lanczos -resize 400x " + q(theirs)); });
    times.time(2, [&] {
      if (!quillmere::thumbnails::get_or_create_thumbnail(photo, 400)) std::abort();
    });
    state.PauseTiming();
    // Ten requests within 100 ms, then the debounce's wait: one write of index.json.
    quillmere::thumbnails::flush_pending_index();
    const auto before = quillmere::thumbnails::index_write_count();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      if (!quillmere::thumbnails::get_or_create_thumbnail(photo, 400)) std::abort();
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (i + 1)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    burst_writes = std::max(burst_writes, quillmere::thumbnails::index_write_count() - before);
    state.ResumeTiming();
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
  state.counters["index_writes"] = static_cast<double>(burst_writes);
}
BENCHMARK(BM_ThumbnailMiss)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScanZip(benchmark::State& state) {
  const fs::path zip = fixture().work / "many.zip";
  if (!fs::exists(zip)) {
    sh("python3 -c \"import zipfile,sys\n"
       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
       "  [z.writestr('folder%d/entry-%05d.txt' % (i % 50, i), 'x') for i in range(60000)]\" " + q(zip));
  }
  PassTimes times(state, 1e3, {"scanner_ms", "unzip_ms"});
  for (auto _ : state) {
    times.time(0, [&] {
      std::ifstream in(zip, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto report = quillmere::file_scan::scan_bytes(
          "many.zip", std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      benchmark::DoNotOptimize(report);
    });
    times.time(1, [&] { sh("unzip -l " + q(zip) + " > /dev/null"); });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
}
BENCHMARK(BM_ScanZip)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
