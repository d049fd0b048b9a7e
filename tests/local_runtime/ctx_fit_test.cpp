#include "local_runtime/ctx_fit.h"

#include <gtest/gtest.h>

#include <limits>

#include "local_runtime/tiny_model.h"

namespace quillmere::local_runtime {
namespace {

TEST(CtxFit, WalksTheLadderUnderTheBudget) {
  struct Case { std::uint64_t budget, kv; std::optional<std::uint64_t> native; std::uint64_t ctx; bool fitted; };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const auto& c : std::vector<Case>{
           {8589934592, 131072, std::nullopt, 65536, true},  // a need equal to the budget fits
           {8589934591, 131072, std::nullopt, 32768, true},
           {600000000, 131072, std::nullopt, 8192, false},   // only 4096 fits: the floor answers
           {1000000000000, 131072, 100000, 65536, true},     // the largest rung under the window
           {1000000000000, 131072, 4096, 4096, false},       // a window below the floor is served as is
           {0, 131072, 4096, 8192, false},                   // no budget: the floor, window unseen
           {1000000000000, 0, std::nullopt, 8192, false},
           {max - 1, max, std::nullopt, 8192, false},         // a saturated need never fits
           {max, 1, std::nullopt, 1048576, true},
       }) {
    EXPECT_EQ(fitted_ctx_for_budget(c.budget, c.kv, c.native), std::pair(c.ctx, c.fitted))
        << c.budget << " " << c.kv << " " << c.native.value_or(0);
  }
}

using Fit = std::pair<std::uint64_t, bool>;

TEST(CtxFit, CpuAndGpuLanes) {
  EXPECT_EQ(fitted_default_ctx(17179869184, 4500000000, 131072, std::nullopt), Fit(32768, true));
  EXPECT_EQ(fitted_default_ctx(2000000000, 4500000000, 131072, std::nullopt), Fit(8192, false));
  EXPECT_EQ(fitted_default_ctx(0, 1, 131072, std::nullopt), Fit(8192, false));
  EXPECT_EQ(gpu_lane_ctx_budget(12884901888, 4500000000), 7096411700u);
  EXPECT_EQ(gpu_lane_ctx_budget(4294967296, 0), 4294967296u - 536870912u);  // the 512 MiB floor of the margin
  EXPECT_EQ(gpu_lane_ctx_budget(1000, 5000), 0u);

  ModelFitFacts facts{4500000000, 131072, std::nullopt, std::nullopt};
  HostMemory host{17179869184, 12884901888};
  auto gpu = fit_served_ctx(facts, host, true);
  EXPECT_EQ(gpu.ctx, 32768u);
  EXPECT_EQ(gpu.lane_label(), "gpu (free VRAM budget)");
  auto cpu = fit_served_ctx(facts, host, false);
  EXPECT_EQ(cpu.lane_label(), "cpu (host RAM budget)");
  // A CUDA server whose free memory cannot be read falls back to the CPU lane.
  auto fallback = fit_served_ctx(facts, HostMemory{17179869184, std::nullopt}, true);
  EXPECT_FALSE(fallback.gpu_lane);
  EXPECT_EQ(fallback.ctx, 32768u);
}

TEST(CtxFit, TheTrainedContextCapsTheFit) {
  HostMemory plenty{1ull << 40, std::nullopt};
  struct Case { std::optional<std::uint64_t> window, trained; std::uint64_t ctx; };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, 1048576},
                                         {32768, std::nullopt, 32768},
                                         {std::nullopt, 40960, 32768},
                                         {131072, 16384, 16384},   // the server would clamp to 16384
                                         {16384, 131072, 16384},
                                         {32768, 2048, 2048}}) {   // below the floor: served as trained
    ModelFitFacts facts{1000, 1024, c.window, c.trained};
    EXPECT_EQ(fit_served_ctx(facts, plenty, false).ctx, c.ctx) << c.window.value_or(0) << " " << c.trained.value_or(0);
  }

  // The real file: its trained context and geometry are read, and the fit stays within them.
  auto facts = fit_facts_of(testing::tiny_model(), 32768);
  EXPECT_EQ(facts.trained_ctx, 2048u);
  EXPECT_EQ(facts.kv_bytes_per_token, 256u);
  EXPECT_EQ(facts.weights_bytes, std::filesystem::file_size(testing::tiny_model()));
  EXPECT_EQ(fit_served_ctx(facts, plenty, false).ctx, 2048u);

  // An unreadable file leaves nothing known: the floor.
  testing::TempDir dir;
  testing::write_file(dir.path() / "bad.gguf", "not a model");
  auto unknown = fit_facts_of(dir.path() / "bad.gguf", std::nullopt);
  EXPECT_EQ(unknown.kv_bytes_per_token, 0u);
  EXPECT_EQ(fit_served_ctx(unknown, plenty, false).ctx, 8192u);
}

TEST(CtxFit, ReadsTheServedSizeFromTheSlots) {
  struct Case { const char* json; std::optional<std::uint64_t> ctx; };
  for (const auto& c : std::vector<Case>{
           {R"([{"id":0,"n_ctx":2048,"is_processing":false}])", 2048},
           {R"([{"id":0,"n_ctx":4096},{"id":1,"n_ctx":2048}])", 2048},
           {R"([{"id":0,"n_ctx":0}])", std::nullopt},
           {R"([{"id":0}])", std::nullopt},
           {R"({"error":{"code":501,"message":"This server does not support slots endpoint."}})", std::nullopt},
           {"not json", std::nullopt},
       }) {
    EXPECT_EQ(served_ctx_from_slots(c.json), c.ctx) << c.json;
  }
}

}  // namespace
}  // namespace quillmere::local_runtime
