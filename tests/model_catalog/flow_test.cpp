// The catalogue commands through the headless runner, as the window runs them: the program's
// own table, the shipped resource catalogue, and the built synchronisation sent to loopback
// stand-ins of the providers' model lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "support/loopback_http.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::model_catalog {
namespace {

using Json = nlohmann::json;

using quillmere::testing::call;

// The catalog_hosts settings sending every provider's model-list requests to `host`.
void point_every_provider_at(const testing::TempDataDir& dir, const std::string& host) {
  const auto catalog_dir = dir.data() / "system" / "catalog";
  std::filesystem::create_directories(catalog_dir);
  Json hosts = Json::object();
  for (const char* id : {"fal-ai", "neuralwatt", "venice", "mistral", "deepseek", "z-ai", "elevenlabs", "tensorx"})
    hosts[id] = host;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the runner is started and reads it.
  std::ofstream(catalog_dir / "hosts.json") << hosts.dump();
}

TEST(CatalogFlow, TheTwelveCommandsStandInTableOrder) {
  // Asks the built program for its table instead of linking it in, so the order checked is the one
  // a caller really meets.
  FILE* pipe = ::popen((std::string(QM_INVOKE_PATH) + " --list").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listed;
  char buf[4096];
  // Reads until fread returns nothing, because the list may be longer than one buffer and a pipe
  // may deliver it in pieces.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) listed.append(buf, n);
  // Waits for the program to end and also requires a clean exit, so output from a failed run is
  // not examined.
  ASSERT_EQ(::pclose(pipe), 0);
  const std::vector<std::string> expected = {
      "get_model_catalog",    "sync_model_catalog",  "sync_provider_models", "get_user_models",
      "add_user_model",       "remove_user_model",   "add_model_from_catalog", "get_model_overrides",
      "set_model_override",   "reset_model_override", "get_compute_preference", "set_compute_choice"};
  std::size_t at = 0;
  for (const std::string& name : expected) {
    // A name has to fill a whole line, which keeps one command from matching inside a longer one.
    // The search goes on from the last hit, so a name found only earlier in the list counts as out
    // of order.
    const std::size_t found = listed.find("\n" + name + "\n", at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    // Steps past the leading newline alone. The newline that ends one name also opens the next:
    // for a hit at 10 with a 15-character name, the next search starts at 11 and can still use the
    // newline at 26.
    at = found + 1;
  }
}

TEST(CatalogFlow, OverridesAndTheShippedCatalogueThroughTheRunner) {
  testing::TempDataDir dir;
  // A key set on the machine running the test would change the outcome: the single-provider run is
  // expected to stop at the missing Mistral key.
  testing::ScopedEnv no_mistral_key("MISTRAL_API_KEY", std::nullopt);
  testing::ScopedEnv no_deepseek_key("DEEPSEEK_API_KEY", std::nullopt);
  // Every provider's list is down: the run has nothing new to go by.
  testing::LoopbackHttpServer down([](const testing::RecordedRequest&) { return testing::Reply::json(503, "{}"); });
  point_every_provider_at(dir, down.base_url());
  // One run carries all nine calls, and the checks below address the answers by position. A call
  // inserted in the middle shifts every later index.
  auto run = testing::run_qm_invoke(
      dir.root(),
      {call("get_model_catalog"),
       call("set_model_override", {{"input", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}, {"context_window", 64000}}}}),
       call("get_model_overrides", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}}),
       call("reset_model_override", {{"input", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}}}}),
       call("reset_model_override", {{"input", {{"provider_id", "openai"}, {"model_id", "gpt-4o"}}}}),
       call("sync_model_catalog"), call("sync_provider_models", {{"providerId", "mistral"}}),
       call("set_compute_choice", {{"input", {{"choice", "prefer-gpu"}}}}), call("get_compute_preference")});
  // Must hold before any answer is indexed; the runner's status is printed to explain a short
  // list.
  ASSERT_EQ(run.answers.size(), 9u) << run.status;

  const Json& catalogue = run.answers[0]["ok"];
  ASSERT_TRUE(catalogue.is_object()) << run.answers[0].dump();
  EXPECT_EQ(catalogue["model_count"], catalogue["models"].size());
  EXPECT_GT(catalogue["model_count"].get<int>(), 20);
  // Collects the providers that have at least one model. That is kept apart from being defined as
  // a provider: "tensorx" and "neuralwatt" are required in the first list below but not in the
  // second.
  std::set<std::string> with_models;
  for (const Json& m : catalogue["models"]) with_models.insert(m["provider_id"]);
  for (const char* id : {"openai", "anthropic", "google", "mistral", "deepseek", "moonshot", "z-ai", "qwen", "xai",
                         "venice", "elevenlabs", "tensorx", "fal-ai", "neuralwatt"})
    EXPECT_TRUE(catalogue["providers"].contains(id)) << id;
  for (const char* id : {"openai", "anthropic", "google", "mistral", "deepseek", "moonshot", "z-ai", "qwen", "xai",
                         "venice", "elevenlabs", "fal-ai"})
    EXPECT_TRUE(with_models.contains(id)) << id;
  // The data directory began without this file, so the run itself must have put the cache there.
  EXPECT_TRUE(std::filesystem::exists(dir.data() / "system" / "catalog" / "model_catalog.json"));

  EXPECT_TRUE(run.answers[1]["ok"].is_null()) << run.answers[1].dump();
  const Json& info = run.answers[2]["ok"];
  // The override does not hide the catalogue's figure: 128000 is reported beside the user's 64000,
  // and the limit that was not set reads as null.
  EXPECT_EQ(info["catalog_context_window"], 128000);
  EXPECT_EQ(info["override_entry"]["context_window"], 64000);
  EXPECT_TRUE(info["override_entry"]["max_output_tokens"].is_null());
  // The first reset finds the override and removes it, so the second has nothing left and answers
  // false. Both are successes.
  EXPECT_EQ(run.answers[3], Json({{"ok", true}}));
  EXPECT_EQ(run.answers[4], Json({{"ok", false}}));
  // The full run keeps what the shipped catalogue brought, the providers it no longer refreshes
  // included, and the rows of every provider that gave no answer (no key here); nothing was
  // removed. The single-provider run answers its failure.
  const Json& synced = run.answers[5]["ok"];
  ASSERT_TRUE(synced.is_object()) << run.answers[5].dump();
  EXPECT_EQ(synced["providers"].size(), catalogue["providers"].size());
  EXPECT_TRUE(synced["providers"].contains("openai"));
  std::set<std::string> synced_with_models;
  for (const Json& m : synced["models"]) synced_with_models.insert(m["provider_id"]);
  // Equal sets mean that no provider lost its last model and none gained a first one, even though
  // every list request was answered with 503.
  EXPECT_EQ(synced_with_models, with_models);
  EXPECT_EQ(synced["model_count"], catalogue["model_count"]);
  // An update that removes nothing still answers with an empty list, so the field can be read
  // without testing for it.
  EXPECT_EQ(synced["removed"], Json::array());
  EXPECT_EQ(run.answers[6], Json({{"error", "Mistral API key not configured"}}));
  // The answer to set_compute_choice is not checked by itself; its effect shows here, in the call
  // after it.
  EXPECT_EQ(run.answers[8]["ok"]["global"], "prefer-gpu");
  int updated_events = 0;
  // Events are printed to standard error among other output, so lines that are not JSON objects
  // are skipped. Each match is a true value and adds one to the count.
  for (const Json& line : run.stderr_lines)
    updated_events += line.is_object() && line.value("event", "") == "catalog://updated";
  EXPECT_EQ(updated_events, 1) << "one event for the full run, none for the failed single run";
}

// The user's models before an update: the shipped catalogue plus two models of a provider whose
// list the updates no longer fetch (which the shipped copy does not list), a model of their own,
// and Mistral listing one of its models only. Everything the page showed before is still listed
// after, or named as removed with the reason; the user's own model is listed from the moment it
// is added and after a new start.
TEST(CatalogFlow, AnUpdateNamesWhatItRemovesAndKeepsTheUsersOwnModels) {
  testing::TempDataDir dir;
  // Mistral is given a key, so its list can really be fetched. The keys cleared below keep those
  // providers unanswered whatever the machine has set.
  testing::ScopedEnv mistral_key("MISTRAL_API_KEY", "mk");
  testing::ScopedEnv no_deepseek_key("DEEPSEEK_API_KEY", std::nullopt), no_zai_key("ZAI_API_KEY", std::nullopt),
      no_venice_key("VENICE_API_KEY", std::nullopt), no_elevenlabs_key("ELEVENLABS_API_KEY", std::nullopt),
      no_tensorx_key("TENSORX_API_KEY", std::nullopt);
  // Just the right path together with the right key gets a list, and that list names a single
  // model. Everything else is a 503, so a provider that sends no proper request cannot pass for
  // one that answered.
  testing::LoopbackHttpServer lists([](const testing::RecordedRequest& r) {
    if (r.target == "/v1/models" && r.header("authorization") == "Bearer mk")
      return testing::Reply::json(200, R"({"object":"list","data":[{"id":"mistral-large-latest",
        "capabilities":{"completion_chat":true,"function_calling":true}}]})");
    return testing::Reply::json(503, "{}");
  });
  point_every_provider_at(dir, lists.base_url());
  const auto catalog_dir = dir.data() / "system" / "catalog";

  // Starts from the shipped catalogue in the source tree, so the cache is complete and valid
  // before the test's own rows are added to it.
  Json cache = Json::parse(std::ifstream(std::filesystem::path(QM_SOURCE_TREE) / "resources/catalog/model_catalog.json"));
  // Overwrites the provider's entry with addresses made for this test, so the base_url in the
  // removal report can be traced back to the cache and not to the shipped copy.
  cache["providers"]["openai"] = {{"label", "OpenAI"}, {"website", "https://openai.example"}, {"type", "api"},
                                  {"base_url", "https://api.openai.example/v1"}, {"key_scope", "openai"}};
  Json mistral_row;
  // Any Mistral row will do as a pattern; the last one found is kept. Copying a real row gives the
  // added models every field a row needs.
  for (const Json& m : cache["models"])
    if (m["provider_id"] == "mistral") mistral_row = m;
  for (const char* model : {"gpt-a", "gpt-b"}) {
    Json m = mistral_row;
    m["provider_id"] = "openai";
    m["model_id"] = model;
    cache["models"].push_back(m);
  }
  // Written before the runner starts, so the program finds this as the cache left by earlier use.
  std::ofstream(catalog_dir / "model_catalog.json") << cache.dump(2);

  const Json own = {{"provider_id", "custom/home-llm"}, {"model_name", "qwen3-local"}, {"max_output_tokens", 4096},
                    {"max_tokens", 32768}, {"supports_tools", true}, {"supports_vision", false},
                    {"supports_parallel_tool_calls", false}, {"supports_prompt_cache_key", false},
                    {"supports_chat_completions", true}, {"uses_max_tokens_for_output", false},
                    {"supports_thinking", false}};
  // The order carries the test: the model is added, the catalogue is read before the update, the
  // update runs, and the catalogue is read again. The answers at 1, 2 and 3 are compared below.
  auto run = testing::run_qm_invoke(dir.root(), {call("add_custom_model_to_provider", {{"input", own}}),
                                                 call("get_model_catalog"), call("sync_model_catalog"),
                                                 call("get_model_catalog")});
  ASSERT_EQ(run.answers.size(), 4u) << run.status;
  for (const Json& a : run.answers) ASSERT_TRUE(a.contains("ok")) << a.dump();
  const Json& before = run.answers[1]["ok"];
  const Json& after = run.answers[2]["ok"];

  // A multiset keeps duplicates visible, so the counts of exactly one below also fail if the
  // user's model were listed twice.
  auto keys = [](const Json& catalogue) {
    std::multiset<std::string> out;
    for (const Json& m : catalogue["models"]) out.insert(m["provider_id"].get<std::string>() + ":" + m["model_id"].get<std::string>());
    return out;
  };
  EXPECT_EQ(keys(before).count("custom/home-llm:qwen3-local"), 1u) << "listed as soon as it is added";
  EXPECT_EQ(keys(after).count("custom/home-llm:qwen3-local"), 1u);
  EXPECT_EQ(keys(run.answers[3]["ok"]).count("custom/home-llm:qwen3-local"), 1u);

  // Stops here if the field is missing, since the loop below would otherwise explain nothing and
  // every lost model would be reported separately.
  ASSERT_TRUE(after.contains("removed")) << "the update says what it removed";
  std::map<std::string, std::string> why;  // "provider:model" -> reason
  // Removals arrive grouped by provider with one reason for each group. Flattening them to one
  // entry per model lets each key be looked up on its own.
  for (const Json& group : after["removed"]) {
    for (const Json& model : group["model_ids"])
      why[group["provider_id"].get<std::string>() + ":" + model.get<std::string>()] = group["reason"];
    if (group["provider_id"] == "openai") {
      EXPECT_EQ(group["label"], "OpenAI");
      EXPECT_EQ(group["base_url"], "https://api.openai.example/v1") << "the address to add it as the user's own";
    }
  }
  const auto kept = keys(after);
  for (const std::string& key : keys(before)) {
    // Local models come from installed folders and not from the providers' lists, so the update
    // does not have to account for them.
    if (key.starts_with("local:")) continue;
    // The two checks together demand exactly one outcome for each model: still listed, or named as
    // removed. The second catches a model that is reported as gone while it is still shown.
    EXPECT_TRUE(kept.contains(key) || why.contains(key)) << key << " vanished without a word";
    EXPECT_FALSE(kept.contains(key) && why.contains(key)) << key;
  }
  // The reasons tell two cases apart. The added openai rows are in neither a fetched list nor the
  // shipped copy, while the Mistral model is dropped because the provider's own answer no longer
  // names it.
  EXPECT_EQ(why["openai:gpt-a"], "provider_superseded");
  EXPECT_EQ(why["openai:gpt-b"], "provider_superseded");
  EXPECT_EQ(why["mistral:codestral-latest"], "no_longer_listed");
  EXPECT_TRUE(kept.contains("mistral:mistral-large-latest"));
  EXPECT_TRUE(kept.contains("openai:gpt-4o")) << "the shipped copy's models of that provider stay";
  EXPECT_TRUE(after["providers"].contains("openai"));
  // Takes the first Venice model from the earlier answer, so the test is not tied to a name. If
  // there were none, the key would be "venice:?", which is not in the list, and the check would
  // fail instead of passing unnoticed.
  EXPECT_TRUE(kept.contains("venice:" + [&] {
    for (const Json& m : before["models"])
      if (m["provider_id"] == "venice") return m["model_id"].get<std::string>();
    return std::string("?");
  }())) << "a provider that gave no answer keeps its models";

  // A new start over the same data directory.
  auto again = testing::run_qm_invoke(dir.root(), {call("get_model_catalog")});
  ASSERT_EQ(again.answers.size(), 1u);
  EXPECT_EQ(keys(again.answers[0]["ok"]).count("custom/home-llm:qwen3-local"), 1u);
  // Compares whole lists, duplicates included, so a restart may neither bring back removed models
  // nor lose kept ones.
  EXPECT_EQ(keys(again.answers[0]["ok"]), keys(run.answers[3]["ok"]));
}

}  // namespace
}  // namespace quillmere::model_catalog
