// Extraction of a speech bundle (.tar.zst) beside `tar --zstd -xf` of the same archive into a
// fresh folder, in the same pass. Goal: extract_over_tar at most 1.2 for the 1 GiB bundle.
// Bundle size in MiB: the benchmark's argument. It holds a few large weight-like files that
// barely compress, many small files, folders and links, as the real bundle does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "moss_fork/bundle_extract.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;

void write_file(const fs::path& path, std::size_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
  for (std::size_t i = 0; i < size; i += 8) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(x >> (8 * k));
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A bundle of about `mib` MiB packed with the system's tar and zstd.
fs::path make_bundle(const fs::path& dir, std::size_t mib) {
  const fs::path src = dir / "src";
  const std::size_t big = mib * (1 << 20) / 4;
  for (int i = 0; i < 4; ++i) write_file(src / "bundle" / "weights" / fmt::format("part{}.gguf", i), big, i + 1);
  for (int i = 0; i < 500; ++i) write_file(src / "bundle" / "lib" / fmt::format("f{}/data{}.txt", i % 20, i), 2048, 100 + i);
  write_file(src / "bundle" / "bin" / "llama-moss-tts", 4096, 7);
  fs::create_symlink("llama-moss-tts", src / "bundle" / "bin" / "llama-moss-tts-realtime");
  const fs::path archive = dir / "bundle.tar.zst";
  const std::string cmd = fmt::format("tar -C '{}' --zstd -cf '{}' .", src.string(), archive.string());
  if (std::system(cmd.c_str()) != 0) std::abort();
  fs::remove_all(src);
  return archive;
}

void BM_ExtractBundle(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path archive = make_bundle(dir.path(), static_cast<std::size_t>(state.range(0)));
  bench::PassTimes times(state, 1e3, {"extract_ms", "tar_ms"});
  int pass = 0;
  for (auto _ : state) {
    const fs::path ours = dir.path() / fmt::format("ours{}", pass), theirs = dir.path() / fmt::format("tar{}", pass);
    ++pass;
    fs::create_directories(ours);
    fs::create_directories(theirs);
    times.time(0, [&] {
      if (!moss_fork::extract_bundle(archive, ours)) std::abort();
    });
    const std::string cmd = fmt::format("tar -C '{}' --zstd -xf '{}'", theirs.string(), archive.string());
    times.time(1, [&] {
      if (std::system(cmd.c_str()) != 0) std::abort();
    });
    fs::remove_all(ours);
    fs::remove_all(theirs);
  }
  times.report();
  times.report_ratio("extract_over_tar", 0, 1);
  state.counters["archive_mb"] = static_cast<double>(fs::file_size(archive)) / (1 << 20);
}
BENCHMARK(BM_ExtractBundle)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
