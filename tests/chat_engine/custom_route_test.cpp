// A custom provider from creation to a provider answer: created with its key, assigned to an
// agent, resolved to its URL, key and dialect, and asked through the loopback stand-in of the API
// it was made compatible with.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/test_vault.h"
#include "chat_engine/dialect_requests.h"
#include "chat_engine/provider_resolution.h"
#include "providers/assignment_commands.h"
#include "providers/assignments.h"
#include "providers/custom_commands.h"
#include "support/fake_providers.h"
#include "support/temp_dir.h"

namespace quillmere::chat_engine {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;

TEST(CustomProviderRoute, CreatedAssignedResolvedAndAsked) {
  quillmere::testing::TempDataDir dir;
  agents::testing::TestVault vault(3);
  for (auto [dialect, api] : {std::pair{FakeDialect::kOpenAi, "openai"}, std::pair{FakeDialect::kAnthropic, "anthropic"}}) {
    FakeProvider fake(dialect, "sk-home-1", [&](const Json&, const RecordedRequest&) {
      return dialect == FakeDialect::kOpenAi
                 ? FakeProvider::openai_answer({{"role", "assistant"}, {"content", "hello from home"}})
                 : FakeProvider::anthropic_answer(Json::parse(R"([{"type":"text","text":"hello from home"}])"));
    });
    const std::string name = std::string("Home ") + api;
    auto made = providers::create_custom_provider({name, fake.base_url(), api, "sk-home-1", std::nullopt, std::nullopt});
    ASSERT_TRUE(made) << made.error();
    auto assigned = providers::assign_model_to_agent({"nova", made->provider_id, "home-model"});
    ASSERT_TRUE(assigned) << assigned.error();
    auto current = providers::load_agent_model_assignment(dir.located(), "nova");
    ASSERT_TRUE(current && *current);

    auto resolved = resolve_provider_and_key(dir.located(), (*current)->provider_id, (*current)->model);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->config.base_url, fake.base_url());
    EXPECT_EQ(resolved->api_key, "sk-home-1");
    DialectRequestInput in;
    in.provider_id = resolved->config.provider_id;
    in.base_url = resolved->config.base_url;
    in.model = (*current)->model;
    in.api_key = resolved->api_key;
    in.messages = Json::parse(R"([{"role":"user","content":"hi"}])");
    in.reasoning = reasoning_request_params(in.provider_id, in.model, std::nullopt, std::nullopt);
    auto request = build_dialect_request(resolved->dialect, in);
    auto answer = exchange_with_single_retry(request, in.provider_id, in.model);
    ASSERT_TRUE(answer) << answer.error() << " / " << fake.last_refusal();
    EXPECT_EQ(read_completion_answer(resolved->dialect, *answer)->text, "hello from home");
    ASSERT_TRUE(providers::unassign_model_from_agent({"nova", made->provider_id, "home-model"}));
  }
  // Without a key the turn's error names the provider, not the store.
  vault.lock();
  auto locked = resolve_provider_and_key(dir.located(), "custom/home-openai", "m");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "No API key for provider 'custom/home-openai'.");
  EXPECT_EQ(resolve_provider_and_key(dir.located(), "local", "m").error(), kLocalServerUnavailable);
}

// The local provider is the model's own server: its port in the base URL, no key, the OpenAI
// dialect, and the runtime's error unchanged.
TEST(LocalProviderRoute, TheLocalServersPortOrItsError) {
  quillmere::testing::TempDataDir dir;
  set_local_server([](std::string_view model) -> Result<std::uint16_t> {
    if (model == "tiny") return 41234;
    return fail("local_runtime: model '" + std::string(model) + "' is not installed");
  });
  auto resolved = resolve_provider_and_key(dir.located(), "local", "tiny");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->config.provider_id, "local");
  EXPECT_EQ(resolved->config.base_url, "http://127.0.0.1:41234/v1");
  EXPECT_EQ(resolved->api_key, "");
  EXPECT_EQ(resolved->dialect, providers::Dialect::kOpenAi);
  EXPECT_EQ(resolve_provider_and_key(dir.located(), "local", "gone").error(), "local_runtime: model 'gone' is not installed");
  set_local_server(nullptr);
  EXPECT_EQ(resolve_provider_and_key(dir.located(), "local", "tiny").error(), kLocalServerUnavailable);
}

// The local lane takes the model's use before it asks for the server and hands it to the turn
// with the provider: held while any copy of the provider lives, given back at once when the
// server cannot be had.
TEST(LocalProviderRoute, TheModelsUseLastsAsLongAsTheProvider) {
  quillmere::testing::TempDataDir dir;
  std::map<std::string, int> held;
  set_local_use([&](std::string_view model) -> std::shared_ptr<void> {
    const std::string id(model);
    ++held[id];
    return std::shared_ptr<void>(nullptr, [&held, id](void*) { --held[id]; });
  });
  std::vector<int> held_when_asked;
  set_local_server([&](std::string_view model) -> Result<std::uint16_t> {
    held_when_asked.push_back(held[std::string(model)]);
    if (model == "tiny") return 41234;
    return fail("local_runtime: model '" + std::string(model) + "' is not installed");
  });
  {
    auto resolved = resolve_provider_and_key(dir.located(), "local", "tiny");
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(held["tiny"], 1);
    std::optional<ResolvedProvider> copy = *resolved;
    resolved = fail("gone");
    EXPECT_EQ(held["tiny"], 1);
    copy.reset();
    EXPECT_EQ(held["tiny"], 0);
  }
  EXPECT_FALSE(resolve_provider_and_key(dir.located(), "local", "gone"));
  EXPECT_EQ(held["gone"], 0);
  EXPECT_EQ(held_when_asked, (std::vector<int>{1, 1}));
  set_local_use(nullptr);
  set_local_server(nullptr);
}

}  // namespace
}  // namespace quillmere::chat_engine
