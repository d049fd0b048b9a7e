// Provider keys: the environment first, the secret store, masks, the key commands, and every
// key command against a locked vault.
#include <gtest/gtest.h>

#include "provider_fixture.h"
#include "providers/api_keys.h"
#include "providers/lookup.h"
#include "providers/registry.h"

namespace quillmere::providers {
namespace {

using quillmere::testing::ScopedEnv;
using testing::ProviderTest;

constexpr std::string_view kLocked = "Instance is locked — master key not available.";

// The lookup tries the provider's environment variable and then the secret store. A variable
// counts as soon as it is not empty, with no trimming: three spaces are returned as the key, while
// an empty string falls back to the stored one.
TEST_F(ProviderTest, TheEnvironmentComesFirstThenTheStore) {
  ASSERT_TRUE(set_provider_api_key_in_store("openai", "stored-key"));
  {
    ScopedEnv env("OPENAI_API_KEY", "env-key");
    EXPECT_EQ(*get_provider_api_key_from_store("openai"), "env-key");
    // The environment does not count as stored.
    ScopedEnv mistral("MISTRAL_API_KEY", "   ");
    EXPECT_EQ(*get_provider_api_key_from_store("mistral"), "   ");
    // This check asks about the store alone, so it stays false while the lookup above succeeds.
    EXPECT_FALSE(provider_has_api_key("mistral"));
  }
  {
    ScopedEnv empty("OPENAI_API_KEY", "");
    EXPECT_EQ(*get_provider_api_key_from_store("openai"), "stored-key");
  }
  // The lookup does not normalize ids: "OpenAI" misses the key stored under "openai". Callers pass
  // the lower-case id.
  EXPECT_EQ(get_provider_api_key_from_store("OpenAI").error(), "No API key stored for provider: OpenAI");
  EXPECT_EQ(provider_env_var("fal-ai"), std::nullopt);
  EXPECT_EQ(provider_env_var("z-ai"), "ZAI_API_KEY");

  vault_.lock();
  // A locked vault gives its own error rather than "No API key stored", so callers can tell the
  // two apart. The variable set next makes the same lookup work without the vault.
  EXPECT_EQ(get_provider_api_key_from_store("mistral").error(), kLocked);
  ScopedEnv env("MISTRAL_API_KEY", "m-key");
  EXPECT_EQ(*get_provider_api_key_from_store("mistral"), "m-key");
}

// Up to six characters nothing is shown; from seven on, the first and last three are. The dots are
// four whatever the length. The last case has ten characters but sixteen bytes, and cutting by
// bytes would split an 'é'.
TEST_F(ProviderTest, MasksCountCharacters) {
  for (auto [key, mask] : std::vector<std::pair<std::string, std::string>>{
           {"abcdef", "••••"},
           {"abcdefg", "abc••••efg"},
           {"sk-0123456789012345678901234567890123xyz", "sk-••••xyz"},
           {"éééabcdèèè", "ééé••••èèè"}}) {
    ok("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", key}}}});
    EXPECT_EQ(ok("get_masked_provider_key", {{"input", {{"provider_id", "openai"}}}}), mask) << key;
  }
  EXPECT_EQ(ok("get_masked_provider_key", {{"input", {{"provider_id", "qwen"}}}}), nullptr);
}

TEST_F(ProviderTest, SettingAndRemovingKeysWithRegions) {
  auto set = ok("set_provider_api_key", {{"input", {{"provider_id", " OpenAI "}, {"api_key", " k1 "}, {"region", " China "}}}});
  EXPECT_EQ(set, (Json{{"has_api_key", true}, {"provider_id", "openai"}}));
  EXPECT_EQ(*get_provider_api_key_from_store("openai"), "k1");
  auto reg = load_provider_registry(data_.located());
  ASSERT_EQ(reg->providers.size(), 1u);
  // There was no record, so setting the key made one: the label is the id, there is no base URL,
  // and the region is trimmed and lower-cased.
  EXPECT_EQ(reg->providers[0], (ProviderConfig{"openai", "openai", std::nullopt, {}, std::nullopt, true, "china"}));

  // A preset id takes the preset's record; an unknown region changes nothing.
  ok("set_provider_api_key", {{"input", {{"provider_id", "mistral"}, {"api_key", "k2"}, {"region", "international"}}}});
  ok("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", "k3"}, {"region", "mars"}}}});
  reg = load_provider_registry(data_.located());
  ASSERT_EQ(reg->providers.size(), 2u);
  // "mars" did not fail the command; it just left the earlier region in place.
  EXPECT_EQ(reg->providers[0].region, "china");
  EXPECT_EQ(reg->providers[1].label, "Mistral");
  EXPECT_EQ(reg->providers[1].region, "international");
  EXPECT_EQ(get_provider_region("mistral"), "international");

  EXPECT_EQ(error("set_provider_api_key", {{"input", {{"provider_id", "a/b"}, {"api_key", "k"}}}}),
            std::string(kInvalidProviderId));
  EXPECT_EQ(error("set_provider_api_key", {{"input", {{"provider_id", "qwen"}, {"api_key", "  "}}}}),
            "api_key cannot be empty.");
  EXPECT_FALSE(provider_has_api_key("qwen"));

  EXPECT_EQ(ok("remove_provider_api_key", {{"input", {{"provider_id", "OPENAI"}}}}),
            (Json{{"has_api_key", false}, {"provider_id", "openai"}}));
  EXPECT_FALSE(provider_has_api_key("openai"));
  // Nothing to remove still succeeds.
  ok("remove_provider_api_key", {{"input", {{"provider_id", "openai"}}}});
  // Three keys set and two removals, the second of which had nothing to remove. The two refused
  // calls sent no event.
  EXPECT_EQ(events(), std::vector<std::string>(5, "catalog://updated"));
}

TEST_F(ProviderTest, EveryKeyCommandAgainstALockedVault) {
  ok("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", "secret-key-1"}}}});
  vault_.lock();
  // Setting the key above already sent an event, so the locked calls are measured against this
  // count.
  const auto before = events().size();
  EXPECT_EQ(error("set_provider_api_key", {{"input", {{"provider_id", "openai"}, {"api_key", "k"}}}}), kLocked);
  // The key stays stored, so removing it while locked is an error, not a success.
  EXPECT_EQ(error("remove_provider_api_key", {{"input", {{"provider_id", "openai"}}}}), kLocked);
  // While locked, the mask is null, the same answer as for a provider without a key, so null does
  // not prove that no key is stored.
  EXPECT_EQ(ok("get_masked_provider_key", {{"input", {{"provider_id", "openai"}}}}), nullptr);
  EXPECT_EQ(ok("test_provider_api_key", {{"input", {{"provider_id", "qwen"}}}}).dump(),
            R"({"has_api_key":false,"provider_id":"qwen"})");
  EXPECT_EQ(events().size(), before);
  vault_.unlock();
  // Neither the refused "k" nor the refused removal changed what was stored.
  EXPECT_EQ(*get_provider_api_key_from_store("openai"), "secret-key-1");
}

}  // namespace
}  // namespace quillmere::providers
