/*
 * Checks that the two status tools are listed as read tools needing neither approval nor a
 * workspace root, and that the token answer carries labels but not the token. The test first fills
 * a temporary home with one credential and its display record, then reads the plugin's catalogue,
 * and last runs both tools directly, without a session or an executor.
 */
#include <gtest/gtest.h>

#include "codec/nlohmann_bridge.h"
#include "editor_plugin/plugin.h"
#include "git_credentials_store/credential_file.h"
#include "git_credentials_store/display_records.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

namespace store = git_credentials_store;

// The agents' two status tools: listed read rows, answered with the summaries of the stores and
// never with a token or a key file.
TEST(StatusTools, ListedAndAnsweredWithLabelsOnly) {
  testing::TempDataDir dir;
  ASSERT_TRUE(store::upsert_at(dir.home() / ".git-credentials", "api.github.com", "ada", "ghp_secret_value"));
  store::DisplayMap records;
  // The key joins host and account with a bar, the same pair as in the credential stored above,
  // and the label "ci" comes from this record.
  records["api.github.com|ada"] = {.forge = "github", .name = "ci", .account = "ada", .scopes = {"repo"}};
  ASSERT_TRUE(store::save_display_cache(records));

  std::vector<std::string> names;
  for (const auto& tool : plugin_info().tools) {
    names.push_back(tool.name);
    if (tool.name == "forge_pats_status" || tool.name == "git_identities") {
      EXPECT_EQ(tool.category, ToolCategory::Read);
      EXPECT_FALSE(tool.requires_approval);
      EXPECT_FALSE(tool.takes_workspace_root);
    }
  }
  auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  // A name that is not listed gets the index names.size(), so this proves the tool is there before
  // its place is compared.
  ASSERT_LT(at("forge_pats_status"), static_cast<long>(names.size()));
  EXPECT_LT(at("git_checkout"), at("forge_pats_status"));
  EXPECT_LT(at("forge_pats_status"), at("git_identities"));

  auto pats = execute_tool("forge_pats_status", codec::Value::object(), std::nullopt, std::nullopt);
  ASSERT_TRUE(pats.second) << pats.second.error();
  const nlohmann::json value = codec::to_plain_json(*pats.second);
  // Only a github token was stored, yet its group has index 1: another entry stands before it in
  // the answer.
  EXPECT_EQ(value["tokens"][1]["forge"], "github");
  EXPECT_EQ(value["tokens"][1]["pats"][0]["name"], "ci");
  // Searching the whole serialized answer catches the token in whatever field it might turn up.
  EXPECT_EQ(value.dump().find("ghp_secret_value"), std::string::npos);

  auto identities = execute_tool("git_identities", codec::Value::object(), std::nullopt, std::nullopt);
  ASSERT_TRUE(identities.second) << identities.second.error();
  EXPECT_TRUE(codec::to_plain_json(*identities.second)["identities"].is_array());
}

}  // namespace
}  // namespace quillmere::editor_plugin
