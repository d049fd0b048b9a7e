/*
 * Checks the way from the driver's command-line program to the choice between the cpu and cuda
 * variants. FakeSmi puts a shell script in front of the real program on PATH, query_nvidia_smi
 * runs it, parse_query_output turns its text into a GpuInfo, and the resolve functions pick a
 * variant from that. GpuState ties these steps together and keeps the result. PATH and the
 * override variable belong to the whole process, so the fakes are scoped objects that must outlive
 * the calls they serve.
 */
#include "local_runtime/gpu/gpu.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/log_capture.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime::gpu {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// A stand-in for the driver's program, first on PATH: it records its arguments and runs `body`.
class FakeSmi {
 public:
  // The old PATH stays behind the script's folder, because the script bodies need sleep and
  // dirname. The arguments file is overwritten on each run and so shows the latest one, while the
  // runs file gains one line per run.
  explicit FakeSmi(const std::string& body)
      : path_env_("PATH", dir_.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")) {
    auto script = dir_.path() / "nvidia-smi";
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file().string() + "'\necho run >> '" +
                                    runs_file().string() + "'\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::filesystem::path args_file() const { return dir_.path() / "args"; }
  std::filesystem::path runs_file() const { return dir_.path() / "runs"; }
  // The script creates the file on its first run, so a missing file means zero runs and is not an
  // error.
  int runs() const {
    if (!std::filesystem::exists(runs_file())) return 0;
    auto text = testing::read_file(runs_file());
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

 private:
  // Must stay declared before path_env_, whose initialiser reads this folder's path. Members are
  // destroyed in reverse, so path_env_ also goes before the folder does.
  TempDir dir_;
  ScopedEnv path_env_;
};

TEST(GpuProbe, ParsesTheDriversLine) {
  struct Case {
    const char* text;
    std::optional<GpuInfo> gpu;
  };
  // The fields are split from the right, which is why a name may contain a comma: "NVIDIA RTX
  // A4000, Laptop" stays whole. Memory must be in MiB, the name must not be empty, and both halves
  // of the capability must fit in 8 bits, so 8.600 is refused.
  const std::vector<Case> cases = {
      {"NVIDIA GeForce RTX 3060, 12288 MiB, 8.6\n", GpuInfo{"NVIDIA GeForce RTX 3060", 12288, {8, 6}, true}},
      {"\n  A100, 40960 MiB, 8.0\nT4, 15360 MiB, 7.5\n", GpuInfo{"A100", 40960, {8, 0}, true}},  // first GPU only
      {"NVIDIA RTX A4000, Laptop, 8192 MiB, 8.6", GpuInfo{"NVIDIA RTX A4000, Laptop", 8192, {8, 6}, true}},
      {"Tesla K80, 11441MiBMiB, 3.7", GpuInfo{"Tesla K80", 11441, {3, 7}, true}},
      {"Old card, 2048 MiB, [N/A]", std::nullopt},
      {"Odd card, 2048 MiB, 8", std::nullopt},
      {"Big card, 12 GiB, 8.6", std::nullopt},
      {"Card, 4096 MiB, 8.600", std::nullopt},  // minor beyond 8 bits
      {", 4096 MiB, 8.6", std::nullopt},
      {"Card, 8.6", std::nullopt},
      {"   \n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_query_output(c.text), c.gpu);
  }
}

TEST(GpuProbe, RunsTheDriversProgramWithItsQuery) {
  FakeSmi smi("echo 'NVIDIA L4, 23034 MiB, 8.9'");
  auto out = query_nvidia_smi();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(parse_query_output(*out), (GpuInfo{"NVIDIA L4", 23034, {8, 9}, true}));
  // The script prints one argument per line, so this checks how the query is split into four
  // arguments as well as its text.
  EXPECT_EQ(testing::read_file(smi.args_file()), "--query-gpu\nname,memory.total,compute_cap\n--format\ncsv,noheader\n");
}

TEST(GpuProbe, GivesNothingForAFailingSilentOrHangingProgram) {
  {
    // The printed line is valid, so only the exit status can make the result empty.
    FakeSmi smi("echo 'NVIDIA L4, 23034 MiB, 8.9'; exit 9");
    EXPECT_EQ(query_nvidia_smi(), std::nullopt);
  }
  {
    FakeSmi smi("echo '   '");
    EXPECT_EQ(query_nvidia_smi(), std::nullopt);
  }
  {
    // Never exits: killed at the deadline, with the child it started.
    FakeSmi smi("sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; wait");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(query_nvidia_smi(std::chrono::milliseconds(300)), std::nullopt);
    // The script waits on a sleep of 30 seconds, so returning within 20 proves that the deadline
    // ended it, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    auto child = testing::read_file(smi.args_file().parent_path() / "child");
    auto stat = std::filesystem::path("/proc") / child.substr(0, child.find('\n')) / "stat";
    bool gone = false;
    // A killed process can linger until it is reaped, so this polls for up to 500 * 10 ms = 5
    // seconds. In the stat file the state letter follows the parenthesised program name, and Z
    // marks a process that is dead but not yet collected.
    for (int i = 0; i < 500 && !gone; ++i) {
      std::error_code ec;
      gone = !std::filesystem::exists(stat, ec) || testing::read_file(stat).find(") Z ") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the program's own child outlived the deadline";
  }
  {
    ScopedEnv no_path("PATH", "/nonexistent");
    EXPECT_EQ(query_nvidia_smi(), std::nullopt);
  }
}

TEST(GpuProbe, ProbesOnceForConcurrentCallers) {
  // The pause keeps the first probe running while the other threads arrive, so they meet a probe
  // in progress and not a finished one.
  FakeSmi smi("sleep 0.2; echo 'NVIDIA L4, 23034 MiB, 8.9'");
  GpuState state;
  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // is reallocated beneath them.
  std::vector<GpuInfo> seen(8);
  for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { seen[i] = state.probe(); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(smi.runs(), 1);
  for (const auto& g : seen) EXPECT_EQ(g, (GpuInfo{"NVIDIA L4", 23034, {8, 9}, true}));
  EXPECT_EQ(state.active_variant(), kCuda);
  EXPECT_EQ(smi.runs(), 1);
}

TEST(GpuProbe, ResolvesTheVariantAtItsEdges) {
  struct Case { GpuInfo gpu; std::string_view variant; };
  for (const auto& c : std::vector<Case>{{{"a", 12288, {8, 6}, true}, kCuda},
                                         {{"a", 2048, {8, 6}, true}, kCuda},
                                         {{"a", 2047, {8, 6}, true}, kCpu},
                                         {{"a", 8192, {5, 0}, true}, kCuda},
                                         {{"a", 8192, {3, 7}, true}, kCpu},
                                         {{"a", 8192, {8, 6}, false}, kCpu},
                                         {GpuInfo::absent(), kCpu}}) {
    EXPECT_EQ(resolve_variant(c.gpu), c.variant) << c.gpu.vram_mb << " " << int(c.gpu.compute_cap.first);
  }
}

TEST(GpuProbe, TheEnvironmentForcesTheVariantExactly) {
  struct Case { std::optional<std::string> value; std::optional<std::string_view> forced; };
  for (const auto& c : std::vector<Case>{{"cpu", kCpu}, {"cuda", kCuda}, {"CUDA", std::nullopt},
                                         {" cuda", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}}) {
    ScopedEnv env("QUILLMERE_GPU_VARIANT", c.value);
    EXPECT_EQ(env_override(), c.forced) << c.value.value_or("(unset)");
  }

  // Forced to cuda on a machine without a GPU: the probe never runs, and the choice is logged.
  FakeSmi smi("exit 1");
  ScopedEnv env("QUILLMERE_GPU_VARIANT", "cuda");
  LogCapture log;
  GpuState state;
  EXPECT_EQ(state.active_variant(), kCuda);
  EXPECT_EQ(state.active_variant(), kCuda);
  EXPECT_EQ(smi.runs(), 0);
  // The variant was asked for twice but one line is expected, so the choice is logged only the
  // first time.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"[SPEC_620-C] GPU variant choice: cuda"});
}

// A warning needs both a stated choice that allows the GPU and a probe that refuses it. With no
// choice the fall back to cpu is silent, while "auto" on the same machine warns just as "gpu"
// does.
TEST(GpuProbe, TheUsersChoiceBendsTheVariant) {
  const GpuInfo good{"a", 12288, {8, 6}, true};
  const std::string refusal = "[SPEC_620-E] GPU preferred but the probe refuses (present false, 0 MiB, CC (0, 0)) — the CPU floor answers";
  struct Case {
    GpuInfo gpu;
    std::optional<std::string_view> choice;
    std::string_view variant;
    bool warns;
  };
  for (const auto& c : std::vector<Case>{{good, std::nullopt, kCuda, false},
                                         {GpuInfo::absent(), std::nullopt, kCpu, false},
                                         {good, "prefer-cpu", kCpu, false},
                                         {good, "cpu", kCpu, false},
                                         {good, "gpu", kCuda, false},
                                         {GpuInfo::absent(), "gpu", kCpu, true},
                                         {GpuInfo::absent(), "prefer-gpu", kCpu, true},
                                         {GpuInfo::absent(), "auto", kCpu, true}}) {
    LogCapture log;
    SCOPED_TRACE(std::string(c.choice.value_or("(none)")));
    EXPECT_EQ(resolve_variant_with_preference(c.gpu, c.choice), c.variant);
    EXPECT_EQ(log.texts(), c.warns ? std::vector<std::string>{refusal} : std::vector<std::string>{});
  }
}

// The capability pair travels as text, {8, 6} becoming "8.6", and an absent GPU still carries
// every field. Comparing the dumped text also fixes the order of the keys.
TEST(GpuProbe, WireForm) {
  EXPECT_EQ(GpuInfoWire::from({"NVIDIA GeForce RTX 3060", 12288, {8, 6}, true}).to_json().dump(),
            R"({"present":true,"name":"NVIDIA GeForce RTX 3060","vram_mb":12288,"compute_cap":"8.6"})");
  EXPECT_EQ(GpuInfoWire::from(GpuInfo::absent()).to_json().dump(),
            R"({"present":false,"name":"","vram_mb":0,"compute_cap":"0.0"})");
}

}  // namespace
}  // namespace quillmere::local_runtime::gpu
