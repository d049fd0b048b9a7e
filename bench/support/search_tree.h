// The tree the search benchmarks read, and their grep baseline. The tree: 100 folders of 100
// source-like files of 60 lines, one line in ten files holding the needle, so every file is read
// and few matches come back.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

extern char** environ;

namespace quillmere::bench {

constexpr int kSearchFolders = 100;
constexpr int kSearchFilesPerFolder = 100;
constexpr int kSearchLines = 60;
constexpr const char* kSearchNeedle = "NEEDLE_MARK";
// One file in ten holds the needle once.
constexpr std::size_t kSearchHits = kSearchFolders * kSearchFilesPerFolder / 10;

// Writes the tree under `root`.
inline void write_search_tree(const std::filesystem::path& root) {
  for (int d = 0; d < kSearchFolders; ++d) {
    const std::filesystem::path dir = root / fmt::format("pkg{:03}", d);
    std::filesystem::create_directories(dir);
    for (int f = 0; f < kSearchFilesPerFolder; ++f) {
      std::ofstream out(dir / fmt::format("module_{:03}.cpp", f));
      for (int l = 0; l < kSearchLines; ++l) {
        if (f % 10 == 0 && l == 30) out << "  // NEEDLE_MARK: revisit this branch before the release\n";
        else out << fmt::format("  int value_{}_{} = compute(input_{}, {}); // step {} of the loop\n", d, l, f, l * 7, l);
      }
    }
  }
}

// Each iteration runs `grep <flags> NEEDLE_MARK <root>` with its output thrown away.
inline void time_grep(benchmark::State& state, const char* flags, const std::string& root) {
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"grep", flags, kSearchNeedle, root.c_str(), nullptr};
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

}  // namespace quillmere::bench
