// The model store beside the local runtime: an uninstall ends the model's running server before
// its files go, and the provisioning gate starts nothing when the embedding model cannot start.
#include <gtest/gtest.h>

#include <sys/types.h>

#include "local_runtime/installed_model.h"
#include "local_runtime/servers.h"
#include "model_store/installs.h"
#include "model_store/provision_gate.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;

bool ended(pid_t pid) {
  std::error_code ec;
  const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
  return !fs::exists(stat, ec) || testing::read_file(stat).find(") Z ") != std::string::npos;
}

TEST(ServingUninstall, EndsTheModelsServerBeforeRemovingItsFiles) {
  ASSERT_TRUE(testing::have_llama_server());
  testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  testing::TempDataDir home;
  const fs::path dir = testing::install_tiny_model(home.data(), "tiny");
  local_runtime::ServerStart start;
  start.resolve = [&](const fs::path&, std::string_view id) -> Result<local_runtime::ModelServerSpec> {
    return local_runtime::ModelServerSpec{std::string(id), dir / "tiny.gguf", std::nullopt, 2048, 2};
  };
  start.runtime = [](const fs::path&) -> Result<fs::path> { return testing::kLlamaServer; };
  auto& servers = local_runtime::model_servers();
  ASSERT_TRUE(servers.ensure_server_for("tiny", start));
  const pid_t pid = *servers.server_pid("tiny");

  ASSERT_TRUE(uninstall_user_in(home.data(), "tiny"));
  EXPECT_EQ(servers.server_state("tiny").word(), "absent");
  EXPECT_TRUE(ended(pid));
  EXPECT_FALSE(fs::exists(dir));
  servers.kill_all_at_exit();
}

TEST(ProvisionGate, FailsInWordsWhenTheEmbeddingModelCannotStart) {
  testing::TempDataDir home;
  // No hub address is set in a fresh data directory: the embedding download cannot start.
  auto gate = system_models_provision();
  ASSERT_FALSE(gate);
  EXPECT_NE(gate.error().find("huggingface"), std::string::npos) << gate.error();
}

}  // namespace
}  // namespace quillmere::model_store
