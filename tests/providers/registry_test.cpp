// The provider registry file, the id rule, the form normalising, the presets and the look-up.
#include <gtest/gtest.h>

#include <thread>

#include "fsio/fault.h"
#include "providers/lookup.h"
#include "providers/registry.h"
#include "support/temp_dir.h"
#include "provider_fixture.h"

namespace quillmere::providers {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;
using testing::ProviderTest;

// The saved text is compared as a whole, so key order, two-space indent and the lack of a final
// newline all belong to the format. An unset base_url or default_model is written as null, while
// an unset region is left out: the first record has no region key, the second ends with one.
TEST(ProviderRegistryFile, WritesTheRecordExactlyAndReadsItBack) {
  TempDataDir dir;
  ProviderRegistry reg;
  reg.providers.push_back({"mistral", "Mistral", "https://m.example/v1", {"a", "b"}, "a", true, std::nullopt});
  reg.providers.push_back({"qwen", "qwen", std::nullopt, {}, std::nullopt, false, "china"});
  ASSERT_TRUE(save_provider_registry(dir.located(), reg));
  EXPECT_EQ(read_file(provider_registry_path(dir.located())),
            "{\n"
            "  \"providers\": [\n"
            "    {\n"
            "      \"provider_id\": \"mistral\",\n"
            "      \"label\": \"Mistral\",\n"
            "      \"base_url\": \"https://m.example/v1\",\n"
            "      \"models\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ],\n"
            "      \"default_model\": \"a\",\n"
            "      \"enabled\": true\n"
            "    },\n"
            "    {\n"
            "      \"provider_id\": \"qwen\",\n"
            "      \"label\": \"qwen\",\n"
            "      \"base_url\": null,\n"
            "      \"models\": [],\n"
            "      \"default_model\": null,\n"
            "      \"enabled\": false,\n"
            "      \"region\": \"china\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Loading must undo the save fully: the region key missing from the first record has to come
  // back as nullopt for the lists to be equal, and the records keep their order.
  auto back = load_provider_registry(dir.located());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->providers, reg.providers);
}

TEST(ProviderRegistryFile, LoadingRules) {
  TempDataDir dir;
  const auto path = provider_registry_path(dir.located());
  // No file: empty, and nothing is created.
  auto empty = load_provider_registry(dir.located());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->providers.empty());
  // Loading must stay free of side effects, so even the folder that would hold the file is still
  // absent afterwards.
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));

  struct Case {
    std::string text;
    std::string error_part;  // empty: loads
  };
  // An empty file is an error, unlike a missing one, and bytes that are not UTF-8 fail as a read,
  // not as a parse. models is required, but base_url, default_model and enabled may be left out,
  // and the unknown key extra is ignored. The last case gives the record as an array, read by
  // position: id, label, base_url, models, default_model, with the two fields after them left to
  // their defaults.
  for (const Case& c : std::vector<Case>{
           {"{}", "Invalid provider registry at " + path.string() + ": missing field `providers`"},
           {"", "Invalid provider registry at"},
           {"\xff\xfe", "Failed to read " + path.string()},
           {R"({"providers":[{"provider_id":"a","label":"A","base_url":null}]})", "missing field `models`"},
           {R"({"providers":[{"provider_id":"a","label":"A","models":[],"region":null,"extra":1}]})", ""},
           {R"({"providers":[["a","A",null,[],null]]})", ""},
       }) {
    write_file(path, c.text);
    auto got = load_provider_registry(dir.located());
    if (c.error_part.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      // Both loading cases leave out enabled, which must then be true, and region counts as unset
      // whether it is null or absent.
      EXPECT_TRUE(got->providers[0].enabled);
      EXPECT_FALSE(got->providers[0].region);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
    }
  }
}

TEST(ProviderRegistryFile, AFailedSaveLeavesThePreviousRegistryWhole) {
  TempDataDir dir;
  ProviderRegistry reg;
  reg.providers.push_back({"mistral", "Mistral", std::nullopt, {}, std::nullopt, true, std::nullopt});
  ASSERT_TRUE(save_provider_registry(dir.located(), reg));
  const std::string before = read_file(provider_registry_path(dir.located()));
  // The registry in memory gains a record on each pass, so a save that got through at any of the
  // three points would change the file's text. The comparison is always with the one-record text
  // from before the loop.
  for (auto point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    fsio::ScopedFault fault({point, 0, "provider_registry", false, false});
    reg.providers.push_back({"qwen", "Qwen", std::nullopt, {}, std::nullopt, true, std::nullopt});
    EXPECT_FALSE(save_provider_registry(dir.located(), reg));
    EXPECT_EQ(read_file(provider_registry_path(dir.located())), before);
  }
  // The local record is still found.
  EXPECT_TRUE(get_provider_config(dir.located(), "local"));
}

TEST(ProviderIds, ValidityAndNormalising) {
  // Letters of either case, digits, hyphen and underscore pass. The rule does not lower-case
  // anything itself, so "Ab-9_x" is valid as it stands.
  for (auto [id, valid] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"custom/acme", false}, {"a b", false}, {"a.b", false}, {"é", false}, {"Ab-9_x", true}}) {
    EXPECT_EQ(is_valid_provider_id(id), valid) << id;
  }
}

TEST(ProviderIds, NormalisingASubmittedForm) {
  struct Case {
    SaveProviderConfigInput form;
    std::string error;
    ProviderConfig expected;
  };
  // In the first form the id is trimmed and lower-cased, and the models are trimmed, stripped of
  // blanks and of repeats: " m ", "m", "", "M" becomes m, M, since case counts. The second form
  // has a bad id and a blank label, and the id error wins, so the id is checked first. A
  // default_model of "b" is refused beside the list {"a"} but kept when no models are given. A
  // blank URL or default model becomes nullopt.
  const std::vector<Case> cases{
      {{" OpenAI ", " Open ", " https://x/v1 ", {" m ", "m", "", "M"}, " m ", true}, "",
       {"openai", "Open", "https://x/v1", {"m", "M"}, "m", true, std::nullopt}},
      {{"open ai", "  ", {}, {}, {}, true}, std::string(kInvalidProviderId), {}},
      {{"ok", "  ", {}, {}, {}, true}, "label cannot be empty.", {}},
      {{"ok", "L", {}, {"a"}, "b", true}, "default_model must exist in models list when models are provided.", {}},
      {{"ok", "L", "   ", {}, "b", false}, "", {"ok", "L", std::nullopt, {}, "b", false, std::nullopt}},
      {{"ok", "L", {}, {}, "  ", true}, "", {"ok", "L", std::nullopt, {}, std::nullopt, true, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto got = normalize_provider_config(c.form);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST(ProviderLookup, SourcesInOrder) {
  TempDataDir dir;
  // Empty registry, no catalogue: only local; a preset id is not a source.
  auto local = get_provider_config(dir.located(), "local");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, local_provider_record());
  EXPECT_EQ(local->base_url, "http://127.0.0.1");
  EXPECT_EQ(get_provider_config(dir.located(), "deepseek").error(), "Unknown provider_id: deepseek");

  // The source is set for the whole process and not for this directory, so the test sets it back
  // to an empty one at its end. Its mistral entry overlaps with the registry record saved below,
  // which shows which of the two wins.
  set_catalog_source({[](const std::filesystem::path&) -> Result<std::vector<std::pair<std::string, CatalogProviderEntry>>> {
                        return std::vector<std::pair<std::string, CatalogProviderEntry>>{
                            {"mistral", {"Mistral (catalogue)", "https://cat/v1"}}, {"deepseek", {"DeepSeek", ""}}};
                      },
                      nullptr});
  auto from_catalog = get_provider_config(dir.located(), "deepseek");
  ASSERT_TRUE(from_catalog);
  // An empty catalogue URL comes back as a present, empty string; nullopt would not compare equal
  // to it.
  EXPECT_EQ(from_catalog->base_url, "");

  ProviderRegistry reg;
  reg.providers.push_back({"mistral", "Mine", std::nullopt, {}, std::nullopt, false, std::nullopt});
  // A stored record with the id local takes the place of the built-in one.
  reg.providers.push_back({"local", "My local", "http://127.0.0.1:9", {}, std::nullopt, true, std::nullopt});
  ASSERT_TRUE(save_provider_registry(dir.located(), reg));
  EXPECT_EQ(*get_provider_config(dir.located(), "mistral"), reg.providers[0]);  // switched off, no URL: as stored
  EXPECT_EQ(*get_provider_config(dir.located(), "local"), reg.providers[1]);
  // The look-up compares ids exactly. Only the submitted form is lower-cased, so a caller has to
  // pass the id as stored.
  EXPECT_EQ(get_provider_config(dir.located(), "Mistral").error(), "Unknown provider_id: Mistral");

  // A registry that cannot be parsed fails the look-up even for local; it does not fall back to
  // the built-in record.
  write_file(provider_registry_path(dir.located()), "{");
  EXPECT_NE(get_provider_config(dir.located(), "local").error().find("Invalid provider registry at"), std::string::npos);
  set_catalog_source({});
}

TEST(ProviderLookup, PresetsAndRegions) {
  TempDataDir dir;
  auto presets = provider_presets();
  // This has to be an ASSERT, because the checks below index into the list.
  ASSERT_EQ(presets.size(), 8u);
  std::vector<std::string> ids;
  for (const auto& p : presets) {
    ids.push_back(p.provider_id);
    EXPECT_TRUE(p.enabled);
    EXPECT_FALSE(p.region);
    EXPECT_TRUE(p.base_url->starts_with("https://")) << p.provider_id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "z-ai", "mistral", "venice", "fal-ai", "elevenlabs",
                                           "neuralwatt", "tensorx"}));
  EXPECT_EQ(presets[0].default_model, "deepseek-v4-flash");
  EXPECT_EQ(presets[2].models, (std::vector<std::string>{"mistral-small-latest", "mistral-medium-latest"}));
  // A region look-up has no error to give: a missing file and an unreadable one both read as no
  // region, whereas get_provider_config reports the second.
  EXPECT_FALSE(get_provider_region("qwen"));
  write_file(provider_registry_path(dir.located()), "not json");
  EXPECT_FALSE(get_provider_region("qwen"));
}

// Each save has to read the file, add its record and write everything back. If two saves read the
// same state, the later write would drop the other's record, and the final count would fall below
// 20 rounds × 2 = 40. The ids a0, b0, a1, b1 and so on never repeat, so no save replaces an
// earlier record.
TEST_F(ProviderTest, ConcurrentSavesOfTwoProvidersBothTakeEffect) {
  for (int round = 0; round < 20; ++round) {
    // Both threads read round by reference, so they must be joined before the loop steps it.
    std::thread a([&] {
      ok("save_provider_config", {{"input", {{"provider_id", "a" + std::to_string(round)}, {"label", "A"}}}});
    });
    std::thread b([&] {
      ok("save_provider_config", {{"input", {{"provider_id", "b" + std::to_string(round)}, {"label", "B"}}}});
    });
    a.join();
    b.join();
  }
  auto reg = load_provider_registry(data_.located());
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->providers.size(), 40u);
}

}  // namespace
}  // namespace quillmere::providers
