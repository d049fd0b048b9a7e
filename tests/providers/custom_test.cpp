// Custom providers and custom models: the store, creation and removal, icons, the model rows,
// and a custom provider used end to end (assigned to an agent, resolved to its URL and key).
#include <gtest/gtest.h>

#include "chat_engine/dialect_table.h"
#include "provider_fixture.h"
#include "providers/api_keys.h"
#include "providers/assignments.h"
#include "providers/custom_store.h"
#include "providers/dialect.h"
#include "providers/lookup.h"

namespace quillmere::providers {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::ProviderTest;
using Json = nlohmann::json;

Json create_input(std::string name, std::string api = "openai", std::string url = "https://llm.example/v1/",
                  std::string key = " sk-custom-123 ") {
  return {{"input", {{"provider_name", name}, {"base_url", url}, {"compatible_api", api}, {"api_key", key}}}};
}

// Each character that cannot stay becomes one '-', and dashes at both ends are cut. "My Provider
// (EU)" turns the space and the '(' into two dashes, which are not merged, while the dash from ')'
// falls away at the end. Lower-casing touches ASCII letters alone, so 'É' and 'Ü' keep their case.
TEST(Slugs, FromNames) {
  for (auto [name, slug] : std::vector<std::pair<std::string, std::string>>{
           {"  My Provider (EU)  ", "my-provider--eu"},
           {"___", ""},
           {"!!!", ""},
           {"ÉcoLe Ünï", "École-Ünï"},
           {"--a--", "a"}}) {
    EXPECT_EQ(slugify_provider_name(name), slug) << name;
  }
  EXPECT_TRUE(is_custom_provider_id("custom/my-provider--eu"));
  // An id needs the "custom/" prefix and a slug after it. A second slash, a dot, a capital or a
  // leading dash makes it invalid, so "custom/../x" cannot pass as a path.
  for (auto bad : {"custom/", "custom/../x", "custom/a/b", "custom/A", "custom/-a", "mistral", "custom/a.b"})
    EXPECT_FALSE(is_custom_provider_id(bad)) << bad;
}

TEST_F(ProviderTest, ACustomProviderIsCreatedAssignedAndResolved) {
  auto made = ok("create_custom_provider", create_input("  My Provider  "));
  EXPECT_EQ(made["provider_id"], "custom/my-provider");
  EXPECT_EQ(made["label"], "My Provider");
  EXPECT_EQ(made["base_url"], "https://llm.example/v1");
  EXPECT_EQ(made["api_key_set"], true);
  EXPECT_EQ(made["compatible_api"], "openai");
  EXPECT_FALSE(made.contains("icon_filename"));
  // One creation sends one event, although it writes both a record and a key.
  EXPECT_EQ(events(), std::vector<std::string>{"catalog://updated"});
  const std::string file = read_file(custom_providers_path(data_.located()));
  // Compared as text, not as parsed JSON, so the two-space indentation and provider_id as the
  // first field are part of the file format.
  EXPECT_TRUE(file.starts_with("{\n  \"providers\": [\n    {\n      \"provider_id\": \"custom/my-provider\",\n"));
  EXPECT_NE(file.find("\"added_at\": \""), std::string::npos);
  // The key belongs in the secret store; the record carries no more than the api_key_set flag.
  EXPECT_EQ(file.find("sk-custom"), std::string::npos);

  // Assignable to an agent, and resolvable to its base URL and key.
  auto list = ok("assign_model_to_agent",
                 {{"input", {{"agentname", "nova"}, {"provider_id", " Custom/My-Provider "}, {"model", "llama-3"}}}});
  ASSERT_EQ(list.size(), 1u);
  // The id was passed as " Custom/My-Provider ", so the assignment is stored under the trimmed,
  // lower-case form that the lookups below use.
  EXPECT_EQ(list[0]["provider_id"], "custom/my-provider");
  auto current = load_agent_model_assignment(data_.located(), "nova");
  // Two layers are checked: that the load succeeded and that it found an assignment. The next
  // lines dereference both, hence the ASSERT.
  ASSERT_TRUE(current && *current);
  auto config = get_provider_config(data_.located(), (*current)->provider_id);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->base_url, "https://llm.example/v1");
  EXPECT_EQ(*get_provider_api_key_from_store(config->provider_id), "sk-custom-123");
  // The dialect follows the record's compatible_api, not the id: "openai" gives kOpenAi here and
  // "anthropic" gives kAnthropic for the second provider. That second provider stays until the end
  // and is the one still listed after the removal.
  EXPECT_EQ(chat_engine::provider_dialect(data_.located(), "custom/my-provider"), Dialect::kOpenAi);
  ok("create_custom_provider", create_input("Claude Proxy", "anthropic"));
  EXPECT_EQ(chat_engine::provider_dialect(data_.located(), "custom/claude-proxy"), Dialect::kAnthropic);

  // It shows in the provider list once, with its key.
  int rows = 0;
  // Counts matching rows instead of stopping at the first, so a provider listed twice would fail
  // the test.
  for (const auto& row : ok("list_provider_configs"))
    if (row["provider"]["provider_id"] == "custom/my-provider") {
      ++rows;
      EXPECT_EQ(row["has_api_key"], true);
    }
  EXPECT_EQ(rows, 1);

  // Removing it takes its key, its model rows and its record.
  ok("add_custom_model", {{"input", {{"provider_id", "custom/my-provider"}, {"model_id", "m1"}, {"label", "M"}, {"category", "chat"}}}});
  // The removal also accepts an id with capitals and spaces; the key, the model row and the record
  // must all be found under its normalized form.
  ok("remove_custom_provider", {{"input", {{"provider_id", " Custom/My-Provider "}}}});
  EXPECT_FALSE(provider_has_api_key("custom/my-provider"));
  EXPECT_EQ(ok("list_custom_providers").size(), 1u);
  // The model file is kept with an empty list rather than deleted.
  EXPECT_EQ(read_file(custom_models_path(data_.located())), "{\n  \"models\": []\n}");
  EXPECT_EQ(get_provider_config(data_.located(), "custom/my-provider").error(), "Unknown provider_id: custom/my-provider");
}

// Refused creations must leave no trace: no record, no key and no event. The provider made first
// is there for the duplicate case and is the single one that may remain at the end.
TEST_F(ProviderTest, CreationRefusalsAndNoOrphanedKey) {
  struct Case {
    Json args;
    std::string error;
  };
  ok("create_custom_provider", create_input("My Provider"));
  // The names are compared by slug, so "my provider" collides with "My Provider". compatible_api
  // is matched with its case, and " /// " counts as an empty URL because nothing is left once
  // spaces and trailing slashes are gone.
  for (const auto& c : std::vector<Case>{
           {create_input("   "), "provider_name cannot be empty"},
           {create_input("?!"), "provider_name must contain at least one alphanumeric character"},
           {create_input("X", "OpenAI"), "Invalid compatible_api: 'OpenAI'. Expected 'openai' or 'anthropic'."},
           {create_input("X", "openai", " /// "), "base_url cannot be empty"},
           {create_input("my provider"), "Custom provider 'custom/my-provider' already exists."},
       }) {
    EXPECT_EQ(error("create_custom_provider", c.args), c.error) << c.args.dump();
  }
  // "X" would have become custom/x; neither of its two refused attempts may leave a key under that
  // id.
  EXPECT_FALSE(provider_has_api_key("custom/x"));
  // A failure after the key was stored takes the key back out.
  auto bad_icon = create_input("Icon Test");
  bad_icon["input"]["bundled_icon"] = "has space";
  EXPECT_EQ(error("create_custom_provider", bad_icon), "Invalid bundled_icon: 'has space'.");
  EXPECT_FALSE(provider_has_api_key("custom/icon-test"));
  // A locked vault stores nothing and creates nothing.
  vault_.lock();
  EXPECT_EQ(error("create_custom_provider", create_input("Locked")), "Instance is locked — master key not available.");
  // Removal needs the vault as well, since it has to take the key out. It fails as a whole, so the
  // provider is still listed after the unlock.
  EXPECT_EQ(error("remove_custom_provider", {{"input", {{"provider_id", "custom/my-provider"}}}}),
            "Instance is locked — master key not available.");
  vault_.unlock();
  EXPECT_EQ(ok("list_custom_providers").size(), 1u);
  // The one event comes from the first creation; the refusals and the locked attempts sent none.
  EXPECT_EQ(events().size(), 1u);
}

// An icon comes either from a file, which is copied into the data directory, or from a bundled
// name, which is merely recorded. The icon command turns the recorded name back into a path or
// URL, and answers null when there is nothing to show.
TEST_F(ProviderTest, IconsCopiedBundledAndFound) {
  const auto icon = data_.root() / "logo.SVG";
  write_file(icon, "<svg/>");
  auto with_file = create_input("My Provider");
  with_file["input"]["icon_path"] = " " + icon.string() + " ";
  // The copy is named after the slug and keeps the source's extension with its case: logo.SVG
  // becomes my-provider.SVG. The spaces around icon_path are trimmed first.
  EXPECT_EQ(ok("create_custom_provider", with_file)["icon_filename"], "my-provider.SVG");
  const auto copied = data_.located() / "system/icons/providers/custom/my-provider.SVG";
  EXPECT_EQ(read_file(copied), "<svg/>");
  EXPECT_EQ(ok("get_custom_provider_icon_url", {{"providerId", "custom/my-provider"}}), copied.string());

  auto bundled = create_input("Second");
  bundled["input"]["bundled_icon"] = "anthropic";
  bundled["input"]["icon_path"] = icon.string();
  // With both fields given, the bundled name wins over the file. The "bundled:" prefix marks it in
  // the record, and the lookup maps it to /icons/providers/<name>.png.
  EXPECT_EQ(ok("create_custom_provider", bundled)["icon_filename"], "bundled:anthropic");
  EXPECT_EQ(ok("get_custom_provider_icon_url", {{"providerId", "custom/second"}}), "/icons/providers/anthropic.png");
  auto missing = create_input("Third");
  missing["input"]["icon_path"] = (data_.root() / "nope.png").string();
  // A source file that does not exist does not stop the creation; the provider is made without an
  // icon.
  EXPECT_FALSE(ok("create_custom_provider", missing).contains("icon_filename"));
  // This lookup takes the id as it is written. "Custom/Second" finds nothing although
  // custom/second has an icon, unlike the commands that lower-case their ids.
  EXPECT_EQ(ok("get_custom_provider_icon_url", {{"providerId", "Custom/Second"}}), nullptr);

  // A tampered file name never reaches outside the icon folder.
  auto inv = load_custom_providers(data_.located());
  // The first entry is "My Provider", created first. Saving accepts the altered name, so the
  // refusal has to come when the icon is asked for, and it is a null answer rather than an error.
  inv.providers[0].icon_filename = "../../../../etc/passwd";
  ASSERT_TRUE(save_custom_providers(data_.located(), inv));
  EXPECT_EQ(ok("get_custom_provider_icon_url", {{"providerId", "custom/my-provider"}}), nullptr);
}

// save_custom_provider takes the id from the caller instead of making a slug: no "custom/" prefix
// is added, '_' is allowed, and the id is trimmed and lower-cased. It takes no key here, so
// api_key_set stays false.
TEST_F(ProviderTest, SavedCustomProvidersAndUnreadableFilesStayPut) {
  EXPECT_EQ(ok("save_custom_provider", {{"input", {{"provider_id", " My-Prov_1 "}, {"label", " L "}, {"base_url", " https://x/// "}}}}),
            nullptr);
  auto list = ok("list_custom_providers");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["provider_id"], "my-prov_1");
  EXPECT_EQ(list[0]["base_url"], "https://x");
  EXPECT_EQ(list[0]["api_key_set"], false);
  // The duplicate check runs on the lower-cased id, so another spelling of the same id is refused.
  EXPECT_EQ(error("save_custom_provider", {{"input", {{"provider_id", "MY-PROV_1"}, {"label", "L"}, {"base_url", "u"}}}}),
            "Provider 'my-prov_1' already exists.");
  EXPECT_EQ(error("save_custom_provider", {{"input", {{"provider_id", "a/b"}, {"label", "L"}, {"base_url", "u"}}}}),
            "Invalid provider_id. Use only letters, numbers, '-' or '_'.");

  // A record without compatible_api reads as openai; a null icon is dropped on the next write.
  write_file(custom_providers_path(data_.located()),
             R"({"providers":[{"provider_id":"p","label":"P","base_url":"u","api_key_set":false,"added_at":"t","icon_filename":null}]})");
  EXPECT_EQ(ok("list_custom_providers")[0]["compatible_api"], "openai");

  // A damaged file reads as empty but is never replaced by a change.
  write_file(custom_providers_path(data_.located()), R"({"providers":[{"provider_id":"p"}]})");
  // The JSON itself is valid, but the record lacks required fields such as the label, and that
  // makes the whole file unreadable. Listing then gives an empty array, while a change has to tell
  // "empty" from "unreadable" or it would overwrite the user's records.
  EXPECT_EQ(ok("list_custom_providers"), Json::array());
  EXPECT_NE(error("create_custom_provider", create_input("New One")).find("cannot be read"), std::string::npos);
  // The refused creation must not leave its key behind either.
  EXPECT_FALSE(provider_has_api_key("custom/new-one"));
  EXPECT_EQ(read_file(custom_providers_path(data_.located())), R"({"providers":[{"provider_id":"p"}]})");
  write_file(custom_models_path(data_.located()), "{");
  EXPECT_NE(error("add_custom_model", {{"input", {{"provider_id", "p"}, {"model_id", "m"}, {"label", ""}, {"category", ""}}}})
                .find("cannot be read"),
            std::string::npos);
  EXPECT_EQ(read_file(custom_models_path(data_.located())), "{");
}

// Two commands write model rows: add_custom_model_to_provider takes the detailed form,
// add_custom_model a short one. Both end up in the same file with the same row layout.
TEST_F(ProviderTest, CustomModelRows) {
  Json full = {{"provider_id", " Custom/Acme "},
               {"model_name", " big-1 "},
               {"max_completion_tokens", 1000},
               {"max_output_tokens", 4096},
               {"max_tokens", nullptr},
               {"supports_tools", true},
               {"supports_vision", true},
               {"supports_parallel_tool_calls", false},
               {"supports_prompt_cache_key", false},
               {"supports_chat_completions", true},
               {"uses_max_tokens_for_output", false},
               {"supports_thinking", true},
               {"default_reasoning_effort", " high "}};
  EXPECT_EQ(ok("add_custom_model_to_provider", {{"input", full}}), nullptr);
  EXPECT_EQ(events(), std::vector<std::string>{"catalog://updated"});
  ok("add_custom_model", {{"input", {{"provider_id", "p"}, {"model_id", " m "}, {"label", " L "}, {"category", " c "}}}});
  // The first row was added as " Custom/Acme " and " big-1 "; the clash shows that both were
  // normalized before they were stored.
  EXPECT_EQ(error("add_custom_model", {{"input", {{"provider_id", "custom/acme"}, {"model_id", "big-1"}, {"label", ""}, {"category", ""}}}}),
            "Model 'big-1' already exists for provider 'custom/acme'.");
  EXPECT_EQ(error("add_custom_model", {{"input", {{"provider_id", "p"}, {"model_id", "  "}, {"label", ""}, {"category", ""}}}}),
            "model_id is required");
  Json no_output = full;
  // max_output_tokens is mandatory in the detailed form, whereas max_tokens may be null.
  no_output.erase("max_output_tokens");
  EXPECT_NE(error("add_custom_model_to_provider", {{"input", no_output}}).find("missing field `max_output_tokens`"),
            std::string::npos);

  const std::string text = read_file(custom_models_path(data_.located()));
  // ordered_json keeps the fields in file order; plain nlohmann::json would sort them and hide a
  // change of order.
  auto doc = nlohmann::ordered_json::parse(text);
  const auto& row = doc["models"][0];
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model_id", "provider_id", "company", "label", "description", "category",
                                            "input_modalities", "output_modalities", "context_window",
                                            "max_output_tokens", "capabilities", "status", "released_at",
                                            "default_reasoning_effort"}));
  EXPECT_EQ(row["provider_id"], "custom/acme");
  // The context window comes from max_completion_tokens, 1000, as max_tokens is null.
  EXPECT_EQ(row["context_window"], 1000);
  // Tools, vision and thinking become function_calling, vision and reasoning. "streaming" has no
  // flag in the input and is also on the plain row below. Vision adds "image" to the input
  // modalities as well.
  EXPECT_EQ(row["capabilities"], (nlohmann::ordered_json{"function_calling", "vision", "reasoning", "streaming"}));
  EXPECT_EQ(row["input_modalities"], (nlohmann::ordered_json{"text", "image"}));
  EXPECT_EQ(row["default_reasoning_effort"], "high");
  const auto& plain = doc["models"][1];
  // An unset company or description is written as null, but an unset context window, output limit
  // or reasoning effort is left out altogether. The label is trimmed and the category is not.
  EXPECT_EQ(plain.dump(), R"({"model_id":"m","provider_id":"p","company":null,"label":"L","description":null,"category":" c ","input_modalities":["text"],"output_modalities":["text"],"capabilities":["streaming"],"status":"active"})");
  ok("remove_custom_model", {{"input", {{"provider_id", "P"}, {"model_id", "m"}}}});
  EXPECT_EQ(list_custom_models().size(), 1u);
  // Still the one event of the detailed add: add_custom_model and remove_custom_model send none.
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace quillmere::providers
