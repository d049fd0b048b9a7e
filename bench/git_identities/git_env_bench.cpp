// What handing the managed git configuration to a git child costs, beside the git child itself:
// git_env (one data-directory lookup and a path) against a plain `git --version`, in the same run.
#include <benchmark/benchmark.h>

#include "git_identity/captured_run.h"
#include "git_identity/managed_config.h"
#include "support/temp_dir.h"

namespace {

void BM_GitEnv(benchmark::State& state) {
  quillmere::testing::TempDataDir dirs;
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::git_identity::git_env());
}
BENCHMARK(BM_GitEnv)->Unit(benchmark::kMicrosecond);

void BM_PlainGit(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::git_identity::run_captured("git", {"--version"}));
}
BENCHMARK(BM_PlainGit)->Unit(benchmark::kMicrosecond);

void BM_GitWithManagedConfig(benchmark::State& state) {
  quillmere::testing::TempDataDir dirs;
  for (auto _ : state) {
    std::vector<std::string> env;
    for (const auto& [k, v] : quillmere::git_identity::git_env()) env.push_back(k + "=" + v);
    benchmark::DoNotOptimize(quillmere::git_identity::run_captured("git", {"--version"}, env));
  }
}
BENCHMARK(BM_GitWithManagedConfig)->Unit(benchmark::kMicrosecond);

}  // namespace
