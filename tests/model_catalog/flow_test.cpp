// The catalogue commands through the headless runner, as the window runs them: the program's
// own table, the shipped resource catalogue, and no synchronisation built in.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::model_catalog {
namespace {

using Json = nlohmann::json;

using quillmere::testing::call;

TEST(CatalogFlow, TheTwelveCommandsStandInTableOrder) {
  FILE* pipe = ::popen((std::string(QM_INVOKE_PATH) + " --list").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listed;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) listed.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0);
  const std::vector<std::string> expected = {
      "get_model_catalog",    "sync_model_catalog",  "sync_provider_models", "get_user_models",
      "add_user_model",       "remove_user_model",   "add_model_from_catalog", "get_model_overrides",
      "set_model_override",   "reset_model_override", "get_compute_preference", "set_compute_choice"};
  std::size_t at = 0;
  for (const std::string& name : expected) {
    const std::size_t found = listed.find("\n" + name + "\n", at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    at = found + 1;
  }
}

TEST(CatalogFlow, OverridesAndTheShippedCatalogueThroughTheRunner) {
  testing::TempDataDir dir;
  testing::ScopedEnv no_mistral_key("MISTRAL_API_KEY", std::nullopt);
  testing::ScopedEnv no_deepseek_key("DEEPSEEK_API_KEY", std::nullopt);
  auto run = testing::run_qm_invoke(
      dir.root(),
      {call("get_model_catalog"),
       call("set_model_override", {{"input", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}, {"context_window", 64000}}}}),
       call("get_model_overrides", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}}),
       call("reset_model_override", {{"input", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}}}}),
       call("reset_model_override", {{"input", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}}}}),
       call("sync_model_catalog"), call("sync_provider_models", {{"providerId", "mistral"}}),
       call("set_compute_choice", {{"input", {{"choice", "prefer-gpu"}}}}), call("get_compute_preference")});
  ASSERT_EQ(run.answers.size(), 9u) << run.status;

  const Json& catalogue = run.answers[0]["ok"];
  ASSERT_TRUE(catalogue.is_object()) << run.answers[0].dump();
  EXPECT_EQ(catalogue["model_count"], catalogue["models"].size());
  EXPECT_GT(catalogue["model_count"].get<int>(), 20);
  std::set<std::string> with_models;
  for (const Json& m : catalogue["models"]) with_models.insert(m["provider_id"]);
  for (const char* id : {"openai", "anthropic", "google", "mistral", "deepseek", "moonshot", "z-ai", "qwen", "xai",
                         "venice", "elevenlabs", "tensorx", "fal-ai", "neuralwatt"})
    EXPECT_TRUE(catalogue["providers"].contains(id)) << id;
  for (const char* id : {"openai", "anthropic", "google", "mistral", "deepseek", "moonshot", "z-ai", "qwen", "xai",
                         "venice", "elevenlabs", "fal-ai"})
    EXPECT_TRUE(with_models.contains(id)) << id;
  EXPECT_TRUE(std::filesystem::exists(dir.data() / "system" / "catalog" / "model_catalog.json"));

  EXPECT_TRUE(run.answers[1]["ok"].is_null()) << run.answers[1].dump();
  const Json& info = run.answers[2]["ok"];
  EXPECT_EQ(info["catalog_context_window"], 128000);
  EXPECT_EQ(info["override_entry"]["context_window"], 64000);
  EXPECT_TRUE(info["override_entry"]["max_output_tokens"].is_null());
  EXPECT_EQ(run.answers[3], Json({{"ok", true}}));
  EXPECT_EQ(run.answers[4], Json({{"ok", false}}));
  // The full run replaces the superseded providers and keeps the rows of every provider that gave
  // no answer (no key here); the single-provider run answers its failure.
  const Json& synced = run.answers[5]["ok"];
  ASSERT_TRUE(synced.is_object()) << run.answers[5].dump();
  EXPECT_EQ(synced["providers"].size(), 8u);
  EXPECT_FALSE(synced["providers"].contains("openai"));
  std::set<std::string> synced_with_models;
  for (const Json& m : synced["models"]) synced_with_models.insert(m["provider_id"]);
  EXPECT_TRUE(synced_with_models.contains("mistral") && synced_with_models.contains("fal-ai"));
  EXPECT_FALSE(synced_with_models.contains("openai"));
  EXPECT_EQ(run.answers[6], Json({{"error", "Mistral API key not configured"}}));
  EXPECT_EQ(run.answers[8]["ok"]["global"], "prefer-gpu");
  int updated_events = 0;
  for (const Json& line : run.stderr_lines)
    updated_events += line.is_object() && line.value("event", "") == "catalog://updated";
  EXPECT_EQ(updated_events, 1) << "one event for the full run, none for the failed single run";
}

}  // namespace
}  // namespace quillmere::model_catalog
