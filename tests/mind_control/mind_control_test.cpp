// Mind control: the prompt text of a profile, the sealed profile file and its commands, and the
// prompt section an agent gets (none for an empty or damaged profile).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <filesystem>

#include "agents/test_vault.h"
#include "app/command_table.h"
#include "codec/codec.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "mind_control/commands.h"
#include "mind_control/storage.h"
#include "plugins/dispatcher.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::mind_control {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The heading is spelled out here rather than taken from the code under test, so a change to the
// prompt's wording makes these cases fail.
constexpr const char* kHeading = "## Universal Behavioral Rules (Mind Control)";

// Each case gives a profile, whether it counts as empty, and its exact text. The order is preset,
// traits, custom rules, with a blank line between sections, and a part that is not set leaves no
// label behind.
TEST(ProfileText, SectionsAppearInOrderAndOnlyWhenSet) {
  struct Case {
    const char* what;
    BehavioralProfile profile;
    bool empty;
    std::string text;
  };
  // A profile with content has a blank line after the heading. An empty one has a single line end,
  // so the last two rows do not use this prefix.
  const std::string h = std::string(kHeading) + "\n\n";
  // A preset is looked up by exact name, so "concise" misses the built-in text and becomes "Apply
  // preset: concise". A preset holding an empty string still counts as set, unlike nullopt, while
  // rules of nothing but white space are trimmed away and leave the profile empty.
  const Case cases[] = {
      {"casual preset alone", {"Casual", "", {}}, false,
       h + "Preset: Casual\nBe casual and friendly. Use colloquial language, contractions, a relaxed tone.\n"},
      {"presets match by exact name", {"concise", "", {}}, false, h + "Preset: concise\nApply preset: concise\n"},
      {"an empty preset is still a preset", {"", "", {}}, false, h + "Preset: \nApply preset: \n"},
      {"everything, rules trimmed with inner line ends kept",
       {"Formal", "\n  Cite sources.\nNo emojis.  \n", {"curious", "dry"}}, false,
       h + "Preset: Formal\nUse formal language. Professional tone, proper grammar, no contractions or slang.\n\n"
           "Traits: curious, dry\n\nCustom rules:\nCite sources.\nNo emojis."},
      {"traits alone", {std::nullopt, "", {"terse"}}, false, h + "Traits: terse\n"},
      {"blank rules only", {std::nullopt, " \n\t ", {}}, true, std::string(kHeading) + "\n"},
      {"nothing", {}, true, std::string(kHeading) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.profile.is_empty(), c.empty);
    EXPECT_EQ(c.profile.format_as_prompt_section(), c.text);
  }
}

// Commands run through ok and error on a table filled for each test, while the load, save and
// contributor functions are called directly on the same temporary data directory, so a test can
// compare both ways in.
class MindControl : public ::testing::Test, protected quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    // The registration scope is opened before the commands are added and lasts until SetUp
    // returns.
    app::ModuleRegistration scope(table_, "mind_control", {28});
    register_commands(table_);
  }
  // The agent id is used as a path, so "team/scribe" gives agents/team/scribe/mind_control.json.
  fs::path profile_file(const std::string& agent) const { return dir_.data() / "agents" / agent / "mind_control.json"; }
  // Seals any text without going through the profile encoder, which is how damaged content gets as
  // far as the parser. A failed assertion here leaves this helper, not the test that called it.
  void plant(const std::string& agent, const std::string& text) {
    ASSERT_TRUE(crypto::write_encrypted_file(profile_file(agent), text));
  }

  quillmere::testing::TempDataDir dir_;
  // Declared after the directory, so the vault is made once the directory is in place and is
  // destroyed before it.
  agents::testing::TestVault vault_{3};
};

TEST_F(MindControl, SavedProfileIsSealedPrettyAndReadsBack) {
  // An agent with no file loads as an empty profile, not as an error.
  EXPECT_EQ(ok("mind_control_load_profile", {{"agentId", "ivra"}}),
            Json::parse(R"({"preset":null,"custom_rules":"","traits":[]})"));
  EXPECT_EQ(ok("mind_control_save_profile",
               {{"agentId", "ivra"}, {"profile", {{"preset", "Verbose"}, {"custom_rules", "Be kind."}, {"traits", {"warm"}}}}}),
            Json());
  // The raw bytes start with the blob magic and do not contain the rules. Opened, the text is JSON
  // indented by two spaces, with the keys in the order preset, custom_rules, traits.
  const std::string stored = quillmere::testing::read_file(profile_file("ivra"));
  EXPECT_TRUE(stored.starts_with(crypto::kBlobMagic));
  EXPECT_EQ(stored.find("Be kind."), std::string::npos);
  EXPECT_EQ(*crypto::read_encrypted_file(profile_file("ivra")),
            "{\n  \"preset\": \"Verbose\",\n  \"custom_rules\": \"Be kind.\",\n  \"traits\": [\n    \"warm\"\n  ]\n}");
  EXPECT_EQ(ok("mind_control_load_profile", {{"agentId", "ivra"}}),
            Json::parse(R"({"preset":"Verbose","custom_rules":"Be kind.","traits":["warm"]})"));
  // A save without a preset writes it as null; a namespaced agent gets nested folders.
  ok("mind_control_save_profile", {{"agentId", "team/scribe"}, {"profile", {{"custom_rules", ""}, {"traits", Json::array()}}}});
  EXPECT_EQ(*crypto::read_encrypted_file(profile_file("team/scribe")),
            "{\n  \"preset\": null,\n  \"custom_rules\": \"\",\n  \"traits\": []\n}");
}

TEST_F(MindControl, DamagedOrIncompleteFilesAreReportedNotTakenForEmpty) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  // The first row lacks both custom_rules and traits, and the error names the former. A repeated
  // key is refused even when both values are equal. The byte 0xFF cannot occur in UTF-8 and gets a
  // message of its own, apart from the parse errors.
  const Case cases[] = {
      {R"({"preset": "Formal"})", "Failed to parse mind_control profile: missing field `custom_rules`"},
      {R"({"custom_rules": "", "traits": [], "traits": []})", "Failed to parse mind_control profile: duplicate field `traits`"},
      {R"({"custom_rules": "", "traits": [3]})", "Failed to parse mind_control profile: "},
      {R"({"custom_rules": "a", "tr)", "Failed to parse mind_control profile: "},
      {"{\"custom_rules\": \"\xff\", \"traits\": []}", "Invalid UTF-8 in mind_control profile: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plant("ivra", c.text);
    auto loaded = load_behavioral_profile(dir_.located(), "ivra");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << loaded.error();
    // The command passes on the loader's error unchanged.
    EXPECT_EQ(error("mind_control_load_profile", {{"agentId", "ivra"}}), loaded.error());
    // The prompt goes on without the section rather than failing the chat.
    EXPECT_EQ(universal_behavioral_rules_contributor(dir_.located(), "ivra"), std::nullopt);
  }
  // Unknown keys are skipped; a null preset is none.
  plant("ivra", R"({"preset": null, "custom_rules": "x", "traits": [], "mood": 1})");
  EXPECT_EQ(*load_behavioral_profile(dir_.located(), "ivra"), (BehavioralProfile{std::nullopt, "x", {}}));
  // A sealed file while the vault is locked is the reader's error, passed on.
  ok("mind_control_save_profile", {{"agentId", "ivra"}, {"profile", {{"custom_rules", "x"}, {"traits", Json::array()}}}});
  // The profile is saved before the lock, so that there is a sealed file for the load to meet.
  vault_.lock();
  EXPECT_TRUE(error("mind_control_load_profile", {{"agentId", "ivra"}}).starts_with("File is encrypted but the vault is locked"));
  vault_.unlock();
}

TEST_F(MindControl, AgentIdsThatLeaveTheAgentsFolderAreRefusedBeforeAnyFile) {
  // This file is a complete profile, so reading through the link below would return its rules, and
  // a save through the link would change its text.
  const fs::path outside = dir_.root() / "outside";
  fs::create_directories(outside);
  quillmere::testing::write_file(outside / "mind_control.json", R"({"custom_rules":"leak","traits":[]})");
  // The ids climb out at once, are absolute, climb out after one step down, are empty, or end in
  // an empty path part.
  for (const char* id : {"../outside", "/etc", "a/../../outside", "", "ivra/"}) {
    SCOPED_TRACE(id);
    EXPECT_NE(error("mind_control_load_profile", {{"agentId", id}}).find("Invalid agent reference"), std::string::npos);
    EXPECT_NE(error("mind_control_save_profile",
                    {{"agentId", id}, {"profile", {{"custom_rules", "x"}, {"traits", Json::array()}}}})
                  .find("Invalid agent reference"),
              std::string::npos);
    EXPECT_EQ(universal_behavioral_rules_contributor(dir_.located(), id), std::nullopt);
  }
  // A link in place of the agent's folder is neither read nor written through.
  fs::create_directories(dir_.data() / "agents");
  fs::create_directory_symlink(outside, dir_.data() / "agents" / "ivra");
  EXPECT_NE(error("mind_control_load_profile", {{"agentId", "ivra"}}).find("leads through a link"), std::string::npos);
  // The save must fail, but its message is left open; what counts is that the linked file keeps
  // its text.
  error("mind_control_save_profile", {{"agentId", "ivra"}, {"profile", {{"custom_rules", "x"}, {"traits", Json::array()}}}});
  EXPECT_EQ(quillmere::testing::read_file(outside / "mind_control.json"), R"({"custom_rules":"leak","traits":[]})");
  EXPECT_FALSE(fs::exists(dir_.data() / "mind_control.json"));
  // A profile argument that is not a profile is refused before anything is written.
  EXPECT_NE(error("mind_control_save_profile", {{"agentId", "scribe"}, {"profile", {{"preset", "Casual"}}}}).find("custom_rules"),
            std::string::npos);
  // No other step in this test saves for "scribe", so a file here could come only from the refused
  // call.
  EXPECT_FALSE(fs::exists(profile_file("scribe")));
}

// The same agent goes through three stages: no file, a file with blank rules, and a real profile.
// The first two give no section at all, although formatting an empty profile would still yield the
// bare heading.
TEST_F(MindControl, TheContributorGivesTheSectionOfANonEmptyProfile) {
  EXPECT_EQ(universal_behavioral_rules_contributor(dir_.located(), "ivra"), std::nullopt);
  ASSERT_TRUE(save_behavioral_profile(dir_.located(), "ivra", {std::nullopt, "  \n", {}}));
  EXPECT_EQ(universal_behavioral_rules_contributor(dir_.located(), "ivra"), std::nullopt);
  const BehavioralProfile casual{"Casual", "", {}};
  ASSERT_TRUE(save_behavioral_profile(dir_.located(), "ivra", casual));
  EXPECT_EQ(universal_behavioral_rules_contributor(dir_.located(), "ivra"), casual.format_as_prompt_section());
}

// Listed so the plugin list shows the feature; a tool call for it has no handler to reach.
TEST(MindControlPlugin, ListedWithoutToolsAndAToolCallIsAnUnknownPlugin) {
  mind_control::register_plugins(plugins::plugin_registry());
  auto info = plugins::plugin_get_info("mind-control");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (plugins::PluginInfo{.id = "mind-control", .name = "Mind Control", .version = "1.0.0",
                                        .plugin_type = plugins::PluginType::BuiltIn, .tools = {}}));
  plugins::ToolCall call{.id = "c1", .plugin_id = "mind-control", .tool_name = "set_rules", .parameters = {}};
  // Being in the registry is not enough for a call to be dispatched: the plugin is found by its
  // info lookup and still answered as unknown here, with the category Read.
  plugins::ToolResult r = plugins::dispatch_tool_call(nullptr, call);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Unknown plugin: mind-control");
  EXPECT_EQ(r.category, plugins::ToolCategory::Read);
  // The registry is shared by the whole process, so the entry is taken out again for the tests
  // that follow.
  plugins::plugin_registry().remove("mind-control");
}

}  // namespace
}  // namespace quillmere::mind_control
