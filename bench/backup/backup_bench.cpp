// A backup of an instance beside `zip -r` of the same folder (the same Deflate level), and its
// restore beside `unzip` of the archive followed by `sha256sum` of every extracted file, each pair
// in the same pass. Goals: backup_over_zip and restore_over_unzip at most 1.3. The backup's
// resident memory is sampled at every progress report: rss_growth_mb (the highest sample above the
// level before the backup) must stay flat as the instance grows (no growth with its size).
// Instance size in MiB: the benchmark's argument. It holds many small text records, some larger
// chat files and a few big model-like files that barely compress, as a real instance does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "backup/export.h"
#include "backup/restore.h"
#include "layout/data_folders.h"
#include "support/pass_times.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace {

using quillmere::bench::rss_kib;

using namespace quillmere;
namespace fs = std::filesystem;

void write_file(const fs::path& path, std::size_t size, std::uint64_t seed, bool text) {
  static const char* words[] = {"the ", "agent ", "said ", "model ", "file ", "chat ", "and ", "a ", "memory ", "task "};
  fs::create_directories(path.parent_path());
  std::string bytes;
  bytes.reserve(size);
  std::uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
  while (bytes.size() < size) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    if (text) bytes += words[(x >> 33) % 10];
    else for (int i = 0; i < 8 && bytes.size() < size; ++i) bytes += static_cast<char>(x >> (8 * i));
  }
  bytes.resize(size);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An instance of about `mib` MiB: 3/4 in model-like files, the rest in chats and small records.
void make_instance(const fs::path& data, std::size_t mib) {
  const std::size_t total = mib << 20;
  for (int i = 0; i < 2000; ++i)
    write_file(data / fmt::format("agents/a{}/records/r{}.json", i % 40, i), 4096, i, true);
  const std::size_t chats = total / 4 - 2000 * 4096;
  for (int i = 0; i < 40; ++i)
    write_file(data / fmt::format("user/SESSIONS/s{}/messages.jsonl", i), chats / 40, 10000 + i, true);
  for (int i = 0; i < 3; ++i) write_file(data / fmt::format("models/user/m{}.gguf", i), total / 4, 20000 + i, false);
}

void BM_Backup(benchmark::State& state) {
  testing::TempDir root;
  const fs::path data = root.path() / "QuillmereData";
  make_instance(data, static_cast<std::size_t>(state.range(0)));
  // The recent-exports record of each backup goes into the instance (which keeps it out).
  testing::ScopedEnv data_dir("QUILLMERE_DATA_DIR", data.string());
  const fs::path ours = root.path() / "ours.zip", theirs = root.path() / "theirs.zip";
  const std::string baseline = fmt::format("cd '{}' && zip -q -r '{}' QuillmereData", root.path().string(), theirs.string());
  long growth = 0;
  bench::PassTimes times(state, 1e3, {"backup_ms", "zip_ms"});
  for (auto _ : state) {
    fs::remove(ours);
    fs::remove(theirs);
    const long before = rss_kib();
    times.time(0, [&] {
      auto made = backup::create_backup_core(
          layout::DataDir::adopt(data), ours, [&](const backup::BackupProgress&) { growth = std::max(growth, rss_kib() - before); },
          [] { return false; });
      if (!made) state.SkipWithError(made.error().c_str());
    });
    times.time(1, [&] {
      if (std::system(baseline.c_str()) != 0) state.SkipWithError("the zip baseline failed");
    });
  }
  times.report();
  times.report_ratio("backup_over_zip", 0, 1);
  state.counters["rss_growth_mb"] = static_cast<double>(growth) / 1024.0;
  state.counters["archive_mb"] = static_cast<double>(fs::file_size(ours)) / (1 << 20);
}
BENCHMARK(BM_Backup)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Restore(benchmark::State& state) {
  testing::TempDir root;
  const fs::path source = root.path() / "QuillmereData";
  make_instance(source, static_cast<std::size_t>(state.range(0)));
  testing::ScopedEnv data_dir("QUILLMERE_DATA_DIR", source.string());
  const fs::path archive = root.path() / "backup.zip";
  if (auto made = backup::create_backup_core(layout::DataDir::adopt(source), archive, {}, [] { return false; }); !made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  fs::remove_all(source);
  const fs::path target = root.path() / "target" / "QuillmereData", extracted = root.path() / "extracted";
  const std::string baseline = fmt::format(
      "unzip -q -o '{0}' -d '{1}' && cd '{1}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null",
      archive.string(), extracted.string());
  bench::PassTimes times(state, 1e3, {"restore_ms", "unzip_ms"});
  for (auto _ : state) {
    fs::remove_all(target);
    fs::create_directories(target);
    fs::remove_all(extracted);
    times.time(0, [&] {
      auto restored = backup::restore_backup_core(archive, layout::DataDir::adopt(target), true, {}, {});
      if (!restored) state.SkipWithError(restored.error().c_str());
    });
    times.time(1, [&] {
      if (std::system(baseline.c_str()) != 0) state.SkipWithError("the unzip baseline failed");
    });
  }
  times.report();
  times.report_ratio("restore_over_unzip", 0, 1);
}
BENCHMARK(BM_Restore)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
