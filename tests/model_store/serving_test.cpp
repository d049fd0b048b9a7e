// The model store beside the local runtime: a model picked in an outside registry installs through
// the page's command and is then servable, an uninstall ends the model's running server before its
// files go, and the provisioning gate starts nothing when the embedding model cannot start.
#include <gtest/gtest.h>

#include <sys/types.h>

#include "crypto/digest.h"
#include "local_runtime/installed_model.h"
#include "local_runtime/model_serving.h"
#include "local_runtime/servers.h"
#include "model_store/commands.h"
#include "model_store_core/in_flight.h"
#include "model_store/installs.h"
#include "model_store/provision_gate.h"
#include "support/command_driver.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;

bool ended(pid_t pid) {
  std::error_code ec;
  const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
  return !fs::exists(stat, ec) || testing::read_file(stat).find(") Z ") != std::string::npos;
}

class PickedModelInstall : public ::testing::Test, protected testing::CommandDriver {
 protected:
  PickedModelInstall()
      : weights_(testing::read_file(testing::tiny_model())), hub_([this](const testing::RecordedRequest& r) {
          if (r.target == "/maker/tiny-gguf/resolve/main/tiny.gguf") return testing::Reply::file(r, weights_);
          return testing::Reply::json(404, "{}");
        }) {
    app::ModuleRegistration registration(table_, "model_store", {33});
    register_commands(table_);
    testing::write_file(home_.data() / "user/settings/model_sources.json",
                        nlohmann::json{{"huggingface", hub_.base_url() + "/"}}.dump());
  }
  nlohmann::json model_entry(std::optional<std::string> sha256) const {
    nlohmann::json file = {{"path", "tiny.gguf"}, {"local_name", "tiny.gguf"}, {"size", weights_.size()}};
    if (sha256) file["sha256"] = *sha256;
    return {{"id", "tiny"},       {"display_name", "Tiny"}, {"source", "huggingface"}, {"repo", "maker/tiny-gguf"},
            {"model_type", "chat"}, {"license", "mit"},      {"files", nlohmann::json::array({file})}};
  }

  testing::TempDataDir home_;
  std::string weights_;
  testing::LoopbackHttpServer hub_;
};

TEST_F(PickedModelInstall, AVerifiedModelLandsServableAndAWrongOneNever) {
  const std::string sha = crypto::hex_lower(crypto::sha256(weights_));
  EXPECT_TRUE(ok("install_user_model_dynamic", {{"entry", model_entry(sha)}}).is_null());
  ASSERT_TRUE(wait_until_not_in_flight("tiny", std::chrono::minutes(1)));
  auto launch = local_runtime::resolve_model_server_spec_in(home_.located(), "tiny");
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(testing::read_file(launch->weights), weights_);

  // A digest the bytes do not match leaves no model behind.
  ASSERT_TRUE(uninstall_user_in(home_.located(), "tiny"));
  EXPECT_TRUE(ok("install_user_model_dynamic", {{"entry", model_entry(std::string(64, 'a'))}}).is_null());
  ASSERT_TRUE(wait_until_not_in_flight("tiny", std::chrono::minutes(1)));
  EXPECT_EQ(local_runtime::resolve_model_server_spec_in(home_.located(), "tiny").error(),
            "local_runtime: model 'tiny' is not installed");

  // A model_entry that does not read is refused in words before anything starts.
  nlohmann::json bad = model_entry(sha);
  bad.erase("repo");
  EXPECT_EQ(error("install_user_model_dynamic", {{"entry", bad}}), "missing field `repo`");
  // The weights twice, and the organisation's avatar once, after the install that landed.
  std::vector<std::string> asked;
  for (const auto& r : hub_.requests()) asked.push_back(r.target);
  EXPECT_EQ(asked, (std::vector<std::string>{"/maker/tiny-gguf/resolve/main/tiny.gguf", "/api/users/maker/overview",
                                             "/maker/tiny-gguf/resolve/main/tiny.gguf"}));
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

  ASSERT_TRUE(uninstall_user_in(home.located(), "tiny"));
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
