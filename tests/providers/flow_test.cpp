// The provider road through the headless command runner, as the window runs it: an onboarded
// instance stores a key, assigns a model to the assistant and a custom provider to an agent, and
// after a restart without login the key commands say the vault is locked.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/loopback_http.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::providers {
namespace {

using Json = nlohmann::json;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

using quillmere::testing::call;

// Two runs share one data directory. The first sets everything up and uses it while the vault is
// open; the second starts without a login and shows what is left. Answers come back in the order
// of the calls, so the indices below are positions in the call list, and a call inserted in the
// middle shifts them.
TEST(ProviderFlow, KeysAssignmentsAndACustomProviderThroughTheRunner) {
  ASSERT_TRUE(quillmere::testing::qm_invoke_lists({"set_provider_api_key", "create_custom_provider", "complete_onboarding"}));
  quillmere::testing::TempDataDir dir;
  // Stands in for the provider. It is declared before the run because its base_url goes into the
  // calls, and it must stay alive until the run is over.
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::json(200, R"({"data":[]})"); });
  // The order matters. Onboarding opens the vault that the key commands need, and the Mistral
  // record gets the loopback URL before the key test, so the test request goes to the local
  // server.
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(),
      {
          call("initialize_instance"),
          call("complete_onboarding",
               {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}}),
          call("save_provider_config", {{"input", {{"provider_id", "Mistral"}, {"label", "Mistral"},
                                                   {"base_url", server.base_url() + "/v1"},
                                                   {"models", {"mistral-small-latest"}}}}}),
          call("set_provider_api_key", {{"input", {{"provider_id", "mistral"}, {"api_key", "mk-123456789"}}}}),
          call("test_provider_api_key", {{"input", {{"provider_id", "mistral"}}}}),
          call("assign_model_to_agent",
               {{"input", {{"agentname", "ivra"}, {"provider_id", "mistral"}, {"model", "mistral-small-latest"}}}}),
          call("get_ivra_runtime_status"),
          call("create_custom_provider", {{"input", {{"provider_name", "Home LLM"}, {"base_url", server.base_url()},
                                                     {"compatible_api", "openai"}, {"api_key", "hk-1"}}}}),
          call("assign_model_to_agent",
               {{"input", {{"agentname", "team/nova"}, {"provider_id", "custom/home-llm"}, {"model", "qwen3"}}}}),
          call("get_masked_provider_key", {{"input", {{"provider_id", "mistral"}}}}),
      });
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), 10u);
  // Stops at the first failed call, because the checks below index straight into "ok".
  for (const auto& a : ran.answers) ASSERT_TRUE(a.contains("ok")) << a.dump();
  // The id was sent as "Mistral"; the later calls rely on its lower-case form.
  EXPECT_EQ(ran.answers[2]["ok"]["provider_id"], "mistral");
  EXPECT_EQ(ran.answers[4]["ok"]["has_api_key"], true);
  // By this call mistral has its key and ivra has a model assigned to it. The restart below shows
  // the reason that is given when the key cannot be read.
  EXPECT_EQ(ran.answers[6]["ok"]["ready"], true);
  EXPECT_EQ(ran.answers[6]["ok"]["reason"], "IVRA runtime route is ready.");
  EXPECT_EQ(ran.answers[8]["ok"][0]["provider_id"], "custom/home-llm");
  // The mask shows the first and last three characters of mk-123456789 with four dots between
  // them.
  EXPECT_EQ(ran.answers[9]["ok"], "mk-••••789");
  auto seen = server.requests();
  // The key test is the one call that reaches the network. Creating and assigning the custom
  // provider sends nothing, although its URL points at the same server.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer mk-123456789");
  int catalog_events = 0;
  for (const auto& line : ran.stderr_lines) {
    // is_object comes first because value() throws on JSON that is not an object, and the runner
    // may print other lines. The key check below covers those lines too.
    if (line.is_object() && line.value("event", "") == "catalog://updated") ++catalog_events;
    EXPECT_EQ(line.dump().find("mk-123456789"), std::string::npos) << line.dump();
  }
  // complete_onboarding logs in (one event), then the key and the custom provider.
  EXPECT_GE(catalog_events, 2);

  // A new start without login: the vault is locked.
  auto locked = quillmere::testing::run_qm_invoke(
      dir.root(), {call("remove_provider_api_key", {{"input", {{"provider_id", "mistral"}}}}),
                   call("get_ivra_runtime_status")});
  // The same data directory answers in two ways. Removing the key is an error, since the stored
  // key cannot be touched. The status call succeeds but reports a missing key, although the key is
  // still stored.
  ASSERT_EQ(locked.answers.size(), 2u);
  EXPECT_EQ(locked.answers[0]["error"], "Instance is locked — master key not available.");
  EXPECT_EQ(locked.answers[1]["ok"]["reason"], "Provider 'mistral' has no API key in secure storage.");
}

// A model added by hand to a provider of the user's own is listed with that provider and in the
// catalogue right after it is added, and still after a new start over the same data directory;
// removing it takes it out of both.
TEST(ProviderFlow, OwnModelsAreListedFromTheMomentTheyAreAddedAndAfterARestart) {
  // The first run adds a model and lists it at once; the second lists it again from disk, removes
  // it and lists once more. Both views, the provider's own model list and the catalogue, have to
  // agree at each stage.
  quillmere::testing::TempDataDir dir;
  const Json model = {{"provider_id", "custom/home-llm"}, {"model_name", "qwen3"}, {"max_output_tokens", 4096},
                      {"max_tokens", nullptr}, {"supports_tools", true}, {"supports_vision", true},
                      {"supports_parallel_tool_calls", false}, {"supports_prompt_cache_key", false},
                      {"supports_chat_completions", true}, {"uses_max_tokens_for_output", false},
                      {"supports_thinking", false}};
  // Collects the models of custom/home-llm from both answers, given their positions in the run. A
  // provider row holds model names as plain strings, while the catalogue holds objects with a
  // model_id. Duplicates are kept, so a model listed twice would not equal the expected single
  // entry.
  auto listed = [](const Json& answers, std::size_t configs, std::size_t catalogue) {
    std::vector<std::string> card, rows;
    for (const Json& row : answers[configs]["ok"])
      if (row["provider"]["provider_id"] == "custom/home-llm")
        for (const Json& m : row["provider"]["models"]) card.push_back(m);
    for (const Json& m : answers[catalogue]["ok"]["models"])
      if (m["provider_id"] == "custom/home-llm") rows.push_back(m["model_id"]);
    return std::pair{card, rows};
  };
  const std::vector<std::string> one = {"qwen3"}, none = {};
  auto first = quillmere::testing::run_qm_invoke(
      dir.root(),
      {call("initialize_instance"),
       call("complete_onboarding", {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}}),
       call("create_custom_provider", {{"input", {{"provider_name", "Home LLM"}, {"base_url", "http://127.0.0.1:9/v1"},
                                                  {"compatible_api", "openai"}, {"api_key", "hk-1"}}}}),
       call("add_custom_model_to_provider", {{"input", model}}), call("list_provider_configs"),
       call("get_model_catalog")});
  ASSERT_EQ(first.answers.size(), 6u) << first.status;
  for (const auto& a : first.answers) ASSERT_TRUE(a.contains("ok")) << a.dump();
  // Answers 4 and 5 are the two listings made in the same run that added the model, so no restart
  // is needed to see it.
  EXPECT_EQ(listed(first.answers, 4, 5), std::pair(one, one));
  // The input has supports_* flags but no capability_entries; these must be derived for a
  // hand-added row too. The comparison above makes sure there is a row for this loop to check.
  for (const Json& m : first.answers[5]["ok"]["models"])
    if (m["provider_id"] == "custom/home-llm")
      EXPECT_FALSE(m["capability_entries"].empty()) << "its capabilities are worked out as for every row";

  // There is no login in this run, and all five calls must still succeed: listing and removing
  // custom models does not need an open vault. The removal sits between two pairs of listings, at
  // 0 and 1 and at 3 and 4.
  auto restarted = quillmere::testing::run_qm_invoke(
      dir.root(), {call("list_provider_configs"), call("get_model_catalog"),
                   call("remove_custom_model", {{"input", {{"provider_id", "custom/home-llm"}, {"model_id", "qwen3"}}}}),
                   call("list_provider_configs"), call("get_model_catalog")});
  ASSERT_EQ(restarted.answers.size(), 5u) << restarted.status;
  for (const auto& a : restarted.answers) ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(listed(restarted.answers, 0, 1), std::pair(one, one));
  EXPECT_EQ(listed(restarted.answers, 3, 4), std::pair(none, none));
}

}  // namespace
}  // namespace quillmere::providers
