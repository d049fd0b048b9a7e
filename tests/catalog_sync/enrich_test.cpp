/*
 * Table-driven checks of the capability entries that enrichment gives a catalog row. The first
 * test turns each case into a CatalogModel, passes it to enrich_model and compares the returned
 * entries by position, so order, source and value all count. The second puts a row with stale
 * entries through enrich_catalog twice and checks that the result comes from the row's other
 * fields.
 */
#include "catalog_sync/enrich.h"

#include <gtest/gtest.h>

namespace quillmere::catalog_sync {
namespace {

struct Expected {
  std::string capability, source;
  // Empty for api and docs entries; the override entries in the table carry true or false, so a
  // stated false, as for devstral-2512's thinking, differs from no statement.
  std::optional<bool> value;
};

struct EnrichCase {
  std::string name, provider, model, category;
  std::vector<std::string> words;
  std::optional<std::string> privacy;
  std::vector<Expected> want;
};

CatalogModel make_row(const EnrichCase& c) {
  CatalogModel m;
  m.provider_id = c.provider;
  m.model_id = c.model;
  m.category = c.category;
  m.capabilities = c.words;
  m.privacy = c.privacy;
  return m;
}

// Output order is independent of the order of the words: venice gets uncensored, web_search,
// function_calling and must yield web_search, tool_calling, uncensored.
TEST(Enrich, BuildsEntriesInPrecedenceOrder) {
  const std::vector<EnrichCase> cases = {
      {"mistral words; vision is not a mistral word",
       "mistral", "mistral-large", "chat", {"function_calling", "reasoning", "vision"}, {},
       {{"chat", "api", {}}, {"tool_calling", "api", {}}, {"thinking", "api", {}}}},
      {"deepseek category from docs and documented tool calling",
       "deepseek", "deepseek-chat", "chat", {"vision"}, {},
       {{"chat", "docs", {}}, {"vision", "api", {}}, {"tool_calling", "docs", {}}}},
      {"override replaces the documented entry",
       "deepseek", "deepseek-v4-flash", "", {}, {}, {{"tool_calling", "override", true}}},
      {"overrides replace api entries and end the list",
       "mistral", "devstral-2512", "chat", {"function_calling", "reasoning"}, {},
       {{"chat", "api", {}}, {"tool_calling", "override", true}, {"thinking", "override", false}}},
      {"venice behaviour, then policy, then privacy",
       "venice", "venice-large", "chat", {"uncensored", "web_search", "function_calling"}, "private",
       {{"chat", "api", {}}, {"web_search", "api", {}}, {"tool_calling", "api", {}}, {"uncensored", "api", {}},
        {"private", "api", {}}}},
      {"custom row: category from docs and privacy only",
       "custom/acme", "m", "text-to-speech", {"function_calling"}, "anonymized",
       {{"text_to_speech", "docs", {}}, {"anonymized", "api", {}}}},
      {"a name given twice keeps the first entry",
       "neuralwatt", "nw", "vision", {"vision"}, "public", {{"vision", "docs", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = enrich_model(make_row(c));
    // Fatal, because the loop below indexes both lists up to got.size().
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].capability, c.want[i].capability) << i;
      EXPECT_EQ(got[i].source, c.want[i].source) << i;
      EXPECT_TRUE(got[i].verified) << i;
      EXPECT_EQ(got[i].value, c.want[i].value) << i;
    }
  }
}

TEST(Enrich, DiscardsEarlierEntriesAndIsStable) {
  model_catalog::ModelCatalog catalog;
  CatalogModel m;
  m.provider_id = "mistral";
  m.model_id = "x";
  m.category = "chat";
  // Neither seed may survive as it is: no field of the row supports vision, and chat has to be
  // derived again from the category.
  m.capability_entries = {override_entry("vision", true), api_entry("chat")};
  catalog.models.push_back(m);
  enrich_catalog(catalog);
  auto once = catalog.models[0].capability_entries;
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].capability, "chat");
  // The second pass gets the first one's output as its input and must not add to it.
  enrich_catalog(catalog);
  ASSERT_EQ(catalog.models[0].capability_entries.size(), 1u);
  EXPECT_EQ(catalog.models[0].capability_entries[0].source, "api");
}

}  // namespace
}  // namespace quillmere::catalog_sync
