// The local context figures of a model: the floor at the injected prompt's size, the registry's
// estimate for a model not installed, the stored parameter of an installed one, and the size a
// running server says it serves.
#include "model_store/ctx_info.h"

#include <gtest/gtest.h>

#include "local_runtime/servers.h"
#include "local_runtime/tiny_model.h"
#include "model_catalog/compute_ops.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(CtxFloor, TheInjectedMassRaisesTheFitWhenItFits) {
  struct Case {
    std::uint64_t fit;
    std::optional<std::uint64_t> mass;
    std::uint64_t budget;
    std::optional<std::uint32_t> native;
    std::uint64_t want;
  };
  const Case cases[] = {
      {8192, 12000, 1'000'000'000, 262144, 12000},
      {8192, 12000, 1'000'000'000, 10000, 8192},   // beyond the native window
      {16384, 12000, 1'000'000'000, 262144, 16384},  // already larger
      {8192, std::nullopt, 1'000'000'000, 262144, 8192},
      {8192, 12000, 500'000'000, 262144, 8192},  // its cache does not fit
      {8192, 12000, 1'000'000'000, std::nullopt, 12000},
      {8192, UINT64_MAX, UINT64_MAX - 1, std::nullopt, 8192},  // the product saturates
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_floor_at_mass(c.fit, c.mass, c.budget, 49152, c.native), c.want) << c.fit << " " << c.budget;
}

class CtxInfo : public ::testing::Test {
 protected:
  void install(const std::string& id, const json& params) {
    const fs::path dir = data_.data() / "models" / "user" / id;
    fs::create_directories(dir);
    testing::write_file(dir / "store-manifest.json",
                        json{{"id", id}, {"version", 1}, {"model_type", "chat"}, {"params", params}}.dump());
  }
  testing::ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  testing::TempDataDir data_;
};

TEST_F(CtxInfo, FiguresForModelsInAndOutOfTheRegistry) {
  auto unknown = model_store_local_ctx_info("nobody-knows");
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_EQ(unknown->to_json(), json::parse(R"({"native_ctx":null,"fit_ctx":null,"injection_mass_tokens":null})"));

  model_catalog::save_injection_mass(data_.located(), 12000);
  auto speech = model_store_local_ctx_info("supertonic-3");
  EXPECT_EQ(speech->to_json(), json::parse(R"({"native_ctx":null,"fit_ctx":null,"injection_mass_tokens":12000})"));

  // A suggested chat model not installed: the registry's window and an estimate for this host.
  auto suggested = model_store_local_ctx_info("qwen3.5-0.8b-q4_k_m");
  EXPECT_EQ(suggested->native_ctx, 262144u);
  ASSERT_TRUE(suggested->fit_ctx.has_value());
  EXPECT_GE(*suggested->fit_ctx, 8192u);

  // Installed with a stored size: that size, whatever the host.
  install("qwen3.5-0.8b-q4_k_m", {{"runtime_ctx_size", 5000}});
  EXPECT_EQ(model_store_local_ctx_info("qwen3.5-0.8b-q4_k_m")->fit_ctx, 5000u);
  EXPECT_EQ(*local_served_context("qwen3.5-0.8b-q4_k_m"), 5000u);
  EXPECT_EQ(*local_served_context("not-installed"), std::nullopt);

  testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", std::nullopt);
  testing::ScopedEnv no_home("HOME", data_.home().string());
  EXPECT_EQ(local_served_context("x").error(), "model_store: QuillmereData directory not found.");
  EXPECT_EQ(model_store_local_ctx_info("x").error(), "model_store: QuillmereData directory not found.");
}

TEST_F(CtxInfo, ARunningServerAnswersWithTheContextItServes) {
  ASSERT_TRUE(testing::have_llama_server());
  install("tiny", {{"runtime_ctx_size", 4096}});
  local_runtime::ServerStart start;
  start.resolve = [](const fs::path&, std::string_view id) -> Result<local_runtime::ModelServerSpec> {
    return local_runtime::ModelServerSpec{std::string(id), testing::tiny_model(), std::nullopt, 4096, 2};
  };
  start.runtime = [](const fs::path&) -> Result<fs::path> { return testing::kLlamaServer; };
  start.report = [](auto, auto, auto, auto) {};
  ASSERT_TRUE(local_runtime::model_servers().ensure_server_for("tiny", start).has_value());
  // Asked for 4096, the model was trained for 2048: the server serves 2048, and so it is shown.
  EXPECT_EQ(*local_served_context("tiny"), 2048u);
  EXPECT_EQ(model_store_local_ctx_info("tiny")->fit_ctx, 2048u);
  local_runtime::model_servers().kill_all_at_exit();
  EXPECT_EQ(*local_served_context("tiny"), 4096u);
}

}  // namespace
}  // namespace quillmere::model_store
