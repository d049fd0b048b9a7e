// Agent listing, creation from the template and the composer options.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/agent_folders.h"
#include "agents/agent_listing.h"
#include "agents/plugin_bindings.h"
#include "support/temp_dir.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// Lays down the smallest `_base` folder that create_agent can copy from. The agent name and both
// owner ids are blank, so a test can tell a value filled in from one carried over.
void make_template(const fs::path& data) {
  // `zeta` stands first here on purpose: the created config must open with `agentname` instead,
  // which shows that the template's key order is not kept while its extra keys are.
  write_file(data / "agents/_base/config.json",
             R"({"zeta":1,"agentname":"","display_name":"Template","owner":{"type":"user","id":""}})");
  write_file(data / "agents/_base/.meta/assets_index.json", R"({"owner_id":"","assets":[]})");
  write_file(data / "agents/_base/IDENTITY/IDENTITY.md", "# Identity");
}

TEST(CreateAgent, NameRuleTable) {
  TempDataDir dd;
  make_template(dd.data());
  // The cases share one data folder, so no two accepted inputs may trim to the same name, or the
  // later one would be refused as existing. The 32 and 33 letter names sit on either side of the
  // length limit.
  struct Case {
    std::string input;
    bool ok;
  } cases[] = {
      {"  nova  ", true},
      {std::string(32, 'a'), true},
      {"a-2", true},
      {"Nova", false},
      {"my_agent", false},
      {"-nova", false},
      {"nova-", false},
      {"no--va", false},
      {std::string(33, 'a'), false},
      {"", false},
      {"team/x", false},
      {"..", false},
      {"a b", false},
      {"templates", false},  // reserved folder names of the agents root
      {"system", false},
  };
  for (const auto& c : cases) {
    auto r = create_agent({c.input, std::nullopt, std::nullopt});
    // The error text is read only on failure, since a successful result holds none.
    EXPECT_EQ(r.has_value(), c.ok) << "'" << c.input << "' " << (r ? "" : r.error());
    if (!c.ok) {
      EXPECT_TRUE(r.error().starts_with("Invalid agent name")) << r.error();
    }
  }
  // Refused names wrote nothing: only the template and the accepted ones exist.
  std::set<std::string> names;
  // Gathered into a set because directory iteration has no defined order. Finding `nova` here also
  // shows that the folder gets the trimmed name, not the padded input.
  for (const auto& e : fs::directory_iterator(dd.data() / "agents")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"_base", "nova", std::string(32, 'a'), "a-2"}));

  // Relies on the `nova` folder made by the table above. The name is valid, so the refusal has its
  // own message instead of the name rule's.
  auto again = create_agent({"nova", std::nullopt, std::nullopt});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Agent 'nova' already exists.");
}

TEST(CreateAgent, PersonalisesTemplateAndWritesDefaults) {
  TempDataDir dd;
  make_template(dd.data());
  // The arguments are agent name, display name and gender. The first two are padded to show
  // trimming, and the third is blank to show that it counts as not given.
  auto r = create_agent({" nova ", std::string("  Nova  "), std::string("   ")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->agentname, "nova");
  const fs::path dir = dd.data() / "agents/nova";
  EXPECT_EQ(r->agent_home_path, dir.string());
  const auto cfg = nlohmann::json::parse(read_file(dir / "config.json"));
  EXPECT_EQ(cfg["agentname"], "nova");
  EXPECT_EQ(cfg["display_name"], "Nova");
  EXPECT_FALSE(cfg.contains("gender"));  // blank input leaves the template's value (none)
  EXPECT_EQ(cfg["no_ai_consciousness"], true);
  EXPECT_EQ(cfg["status"], "active");
  EXPECT_EQ(cfg["updated_by"], "desktop-ui");
  EXPECT_EQ(cfg["zeta"], 1);
  // Checked on the raw text, because a parsed object no longer shows key order or the two-space
  // indent.
  EXPECT_TRUE(read_file(dir / "config.json").starts_with("{\n  \"agentname\": \"nova\",\n  \"display_name\""));
  EXPECT_EQ(nlohmann::json::parse(read_file(dir / ".meta/assets_index.json"))["owner_id"], "nova");
  // The template has no bindings file, so this one has to be written by create_agent itself.
  EXPECT_EQ(read_file(dir / "plugin_bindings.json"), default_plugin_bindings_text());
  EXPECT_EQ(read_file(dir / "IDENTITY/IDENTITY.md"), "# Identity");
  // None of these folders is in the template either; creation must add them to the copied tree.
  for (const char* sub : {"References/Images/Face", "Files/Quarantine", ".meta/wizard_pool/GarmentSources", ".scratch",
                          "PERMISSIONS"}) {
    EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  }
}

TEST(CreateAgent, TemplateMissing) {
  TempDataDir dd;
  // The name is valid, so the failure can only come from the absent `_base` folder, which the
  // message gives with its full path.
  auto r = create_agent({"nova", std::nullopt, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Base structure not found: " + (dd.data() / "agents/_base").string());
}

TEST(ListAgents, CardsCountsAndSkippedEntries) {
  TempDataDir dd;
  const fs::path a = dd.data() / "agents";
  // These four have a readable config and would be listed if the reserved names were not skipped.
  for (const char* n : {"_base", "_template", "templates", "system"}) write_file(a / n / "config.json", "{}");
  // The numeric `username` reads as absent without spoiling the other fields of the same file.
  write_file(a / "b/config.json", R"({"display_name":"Bee","agent_kind":"helper","show_in_hub_menu":false,"username":3})");
  // An unreadable config still gives a card, with no display name and with the hub menu flag at
  // its default of true.
  write_file(a / "a/config.json", "not json");
  // The string "false" is not a boolean, so the flag falls back to true.
  write_file(a / "a-2/config.json", R"({"show_in_hub_menu":"false","custom_label":"L"})");
  fs::create_directories(a / "no-config");
  fs::create_directory_symlink(a / "b", a / "link");
  const fs::path w = dd.data() / "workspaces";
  // The 7 is passed over and its neighbours still count. Agent `a` reaches 4 as one in o1, one in
  // o2 and two in s1, so a repeated member counts twice. Agent `b` is named in three files but is
  // expected to count 2.
  write_file(w / "organizations/o1/metadata.json", R"({"agent_members":["a","b",7]})");
  write_file(w / "organizations/o2/metadata.json", R"({"agent_members":["a"]})");
  write_file(w / "organizations/o1/sub_organizations/s1/metadata.json", R"({"agent_members":["a","a"]})");
  write_file(w / "home/h/metadata.json", R"({"agent_members":["b"]})");
  write_file(w / "teams/t/metadata.json", R"({"agent_members":["b"]})");

  auto cards = list_agents();
  ASSERT_TRUE(cards) << cards.error();
  ASSERT_EQ(cards->size(), 3u);
  EXPECT_EQ((*cards)[0].agentname, "a");
  EXPECT_EQ((*cards)[1].agentname, "a-2");
  EXPECT_EQ((*cards)[2].agentname, "b");
  EXPECT_FALSE((*cards)[0].display_name);
  EXPECT_TRUE((*cards)[0].show_in_hub_menu);
  EXPECT_EQ((*cards)[0].workspace_count, 4u);
  EXPECT_TRUE((*cards)[1].show_in_hub_menu);
  EXPECT_EQ((*cards)[1].custom_label, "L");
  EXPECT_EQ((*cards)[2].display_name, "Bee");
  EXPECT_FALSE((*cards)[2].username);
  EXPECT_FALSE((*cards)[2].show_in_hub_menu);
  EXPECT_EQ((*cards)[2].workspace_count, 2u);
  EXPECT_EQ((*cards)[2].agent_home_path, (a / "b").string());

  auto names = all_agent_names(dd.located());
  // The order of this list is not part of the check, so it is sorted first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a-2", "b"}));
}

TEST(ComposerOptions, EnvironmentTable) {
  {
    // Each block ends the life of its ScopedEnv objects before the next case sets the same
    // variables.
    ScopedEnv m("QUILLMERE_COMPOSER_MODELS", std::nullopt);
    ScopedEnv d("QUILLMERE_COMPOSER_DEFAULT_MODEL", std::nullopt);
    auto o = list_composer_runtime_options();
    EXPECT_EQ(o.models.size(), 3u);
    EXPECT_EQ(o.default_model, "GPT-5.3-Codex Medium");
  }
  {
    // Items are trimmed and the empty one between the two commas is dropped. The default is
    // trimmed too, or " b " would match no model.
    ScopedEnv m("QUILLMERE_COMPOSER_MODELS", " a , b ,, c");
    ScopedEnv d("QUILLMERE_COMPOSER_DEFAULT_MODEL", " b ");
    auto o = list_composer_runtime_options();
    EXPECT_EQ(o.models, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(o.default_model, "b");
  }
  {
    ScopedEnv m("QUILLMERE_COMPOSER_MODELS", "a,b");
    // Matching is case-sensitive: "B" is not in the list, so the first model becomes the default.
    ScopedEnv d("QUILLMERE_COMPOSER_DEFAULT_MODEL", "B");
    EXPECT_EQ(list_composer_runtime_options().default_model, "a");
  }
  {
    // A variable that is set but holds only blanks gives a list of one model, not the three of the
    // unset case.
    ScopedEnv m("QUILLMERE_COMPOSER_MODELS", " , ");
    auto o = list_composer_runtime_options();
    EXPECT_EQ(o.models, (std::vector<std::string>{"GPT-5.3-Codex Medium"}));
  }
}

}  // namespace
}  // namespace quillmere::agents
