// Grants, sharing and the focused account from the agents' plugin bindings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail_tools/grants.h"
#include "support/temp_dir.h"

namespace quillmere::mail_tools {
namespace {

using nlohmann::json;

// Replaces the agent's whole bindings file, so within a test the latest call for an agent decides
// what is read.
void bindings(const quillmere::testing::TempDataDir& d, const std::string& agent, const json& list) {
  quillmere::testing::write_file(d.data() / "agents" / agent / "plugin_bindings.json", json{{"bindings", list}}.dump());
}
// Passing null for enabled leaves the key out altogether, which is how a binding without the flag
// is tested. The accounts are set after extra is copied, so they win over an "accounts" key in it.
json mail(const json& accounts, json enabled = true, const json& extra = json::object()) {
  json config = extra;
  config["accounts"] = accounts;
  json b{{"plugin_id", "thunderbird"}, {"config", config}};
  if (!enabled.is_null()) b["enabled"] = enabled;
  return b;
}

TEST(MailGrants, WhatCountsAsAGrant) {
  quillmere::testing::TempDataDir d;
  EXPECT_TRUE(load_grants(d.located(), "nobody").empty());
  struct Case {
    const char* what;
    json list;
    std::map<std::string, Tier> want;
  };
  // A binding counts only when enabled is present and true. Tier names are matched in lower case
  // only. An entry of the wrong type, such as the number 3 for "c", is dropped without spoiling
  // its neighbours. When two bindings name the same account the later one wins even if it lowers
  // the tier, here from full to read.
  const Case cases[] = {
      {"disabled", json::array({mail({{"a", "full"}}, false)}), {}},
      {"enabled missing", json::array({mail({{"a", "full"}}, nullptr)}), {}},
      {"tier with capitals", json::array({mail({{"a", "Full"}})}), {}},
      {"text and object forms", json::array({mail({{"a", "full"}, {"b", {{"tier", "read"}}}, {"c", 3}})}),
       {{"a", Tier::kFull}, {"b", Tier::kRead}}},
      {"another plugin", json::array({{{"plugin_id", "onlyoffice"}, {"enabled", true}, {"config", {{"accounts", {{"a", "full"}}}}}}}), {}},
      {"later binding wins", json::array({mail({{"a", "full"}}), mail({{"a", "read"}})}), {{"a", Tier::kRead}}},
  };
  for (const auto& c : cases) {
    bindings(d, "ivra", c.list);
    EXPECT_EQ(load_grants(d.located(), "ivra").accounts, c.want) << c.what;
  }
  // A bindings file that does not parse grants nothing, so damage to the file can only take rights
  // away.
  quillmere::testing::write_file(d.data() / "agents" / "ivra" / "plugin_bindings.json", "{not json");
  EXPECT_TRUE(load_grants(d.located(), "ivra").empty());
}

TEST(MailGrants, RequireNamesTheTiers) {
  Grants g;
  g.accounts["a"] = Tier::kWrite;
  // On success require returns the tier held, write, and not the lower one asked for. The fallback
  // kFull differs from it, so a refusal would fail this line too.
  EXPECT_EQ(g.require("a", Tier::kRead).value_or(Tier::kFull), Tier::kWrite);
  auto refused = g.require("a", Tier::kFull);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("granted at tier 'write'"), std::string::npos);
  EXPECT_NE(refused.error().find("needs 'full'"), std::string::npos);
  auto none = g.require("b", Tier::kRead);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("No Quillmere grant for the Thunderbird account 'b'"), std::string::npos);
}

TEST(MailGrants, SharingAndFocus) {
  quillmere::testing::TempDataDir d;
  // Two bindings of the same agent name "shared", yet ivra must appear only once among its agents.
  bindings(d, "ivra", json::array({mail({{"shared", "read"}, {"own", "full"}}), mail({{"shared", "write"}})}));
  bindings(d, "veska", json::array({mail({{"shared", "read"}})}));
  bindings(d, "off", json::array({mail({{"shared", "read"}}, false, {{"focused_account", "shared"}})}));
  const auto map = compute_sharing(d.located());
  ASSERT_TRUE(map.contains("shared"));
  auto agents = map.at("shared");
  // Sorted because the test does not rely on the order in which agents are found.
  std::sort(agents.begin(), agents.end());
  EXPECT_EQ(agents, (std::vector<std::string>{"ivra", "veska"}));
  EXPECT_EQ(map.at("own"), std::vector<std::string>{"ivra"});
  // The focus is read even from a disabled binding, while sharing above leaves that same agent
  // out. A focused account is therefore no proof of a grant.
  EXPECT_EQ(focused_account(d.located(), "off"), "shared");
  EXPECT_EQ(focused_account(d.located(), "ivra"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::mail_tools
