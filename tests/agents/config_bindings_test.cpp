// The config.json and plugin_bindings.json commands over a temporary data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agents/agent_config.h"
#include "agents/agent_folders.h"
#include "agents/plugin_bindings.h"
#include "codec/codec.h"
#include "support/temp_dir.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// The last two rows fix the length limit: 26 letters plus "012345" make 32 characters and pass,
// and adding "6" makes 33, which is refused. The "  team/agent-x " row is the one where input and
// result differ, because outer spaces are trimmed before the check.
TEST(AgentReference, Table) {
  struct Case {
    const char* in;
    const char* trimmed;  // nullptr: refused
  } cases[] = {
      {"nova", "nova"},           {"  team/agent-x ", "team/agent-x"}, {"", nullptr},
      {"/a", nullptr},            {"a/", nullptr},                     {"a//b", nullptr},
      {"my_agent", nullptr},      {"Nova", nullptr},                   {"no--va", nullptr},
      {"-a", nullptr},            {"a-", nullptr},                     {"..", nullptr},
      {"a/../b", nullptr},        {"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345"},
      {"abcdefghijklmnopqrstuvwxyz0123456", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_agent_reference(c.in);
    if (c.trimmed == nullptr) {
      ASSERT_FALSE(r) << c.in;
      // A refusal must quote a well-formed reference as a sample, so the test looks for that
      // sample instead of the full wording.
      EXPECT_NE(r.error().find("team/agent-x"), std::string::npos);
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.trimmed);
    }
  }
}

TEST(AgentConfigCommands, GetSaveAndLoad) {
  TempDataDir dd;
  const fs::path file = dd.data() / "agents/team/agent-x/config.json";

  auto missing = get_agent_config({"team/agent-x"});
  ASSERT_FALSE(missing);
  // The path must be the full one. What follows the colon is the system's own reason and differs
  // between platforms, so it is left out of the comparison.
  EXPECT_TRUE(missing.error().starts_with("Failed to read " + file.string() + ": ")) << missing.error();
  // Loading answers the same missing file with a default configuration where get returns an error,
  // so callers of load cannot tell "absent" from "default".
  EXPECT_EQ(load_agent_config(dd.located(), "team/agent-x"), AgentConfig{});

  AgentConfig cfg;
  // Set to a wrong name on purpose: the saved agentname must come from the reference, trimmed, and
  // not from the configuration passed in.
  cfg.agentname = "ignored";
  cfg.display_name = "  Agent X ";
  // Three spaces count as empty, so the check looks at the trimmed name. The accepted name is
  // still stored untrimmed, as "  Agent X " shows below.
  EXPECT_EQ(save_agent_config({" team/agent-x "}, [] { AgentConfig c; c.display_name = "   "; return c; }()).error(),
            "display_name cannot be empty.");
  auto saved = save_agent_config({" team/agent-x "}, cfg);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->agentname, "team/agent-x");
  EXPECT_EQ(saved->display_name, "  Agent X ");
  EXPECT_EQ(saved->updated_by, "desktop-ui");
  ASSERT_TRUE(saved->updated_at);
  // updated_at is a string holding Unix seconds. The five seconds of tolerance cover the time
  // between the save and this line.
  EXPECT_NEAR(std::stoll(*saved->updated_at), std::time(nullptr), 5);
  // The returned value and the file must agree byte for byte, so a caller may show the result
  // without reading the file again.
  EXPECT_EQ(read_file(file), codec::write_pretty(*saved));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  auto got = get_agent_config({"team/agent-x"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *saved);
  EXPECT_EQ(load_agent_config(dd.located(), "team/agent-x"), *saved);

  EXPECT_FALSE(get_agent_config({"Team/X"}));
}

TEST(AgentConfigCommands, BrokenFileFailsGetAndDefaultsLoad) {
  TempDataDir dd;
  // Counted from 1, column 49 is the closing brace, the point where the object ends without an
  // owner. The unknown key "extra" is not what the error complains about.
  write_file(dd.data() / "agents/nova/config.json", R"({"agentname":"nova","display_name":"N","extra":1})");
  auto got = get_agent_config({"nova"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Invalid agent config.json format: missing field `owner` at line 1 column 49");
  const AgentConfig d = load_agent_config(dd.located(), "nova");
  EXPECT_EQ(d, AgentConfig{});
  EXPECT_FALSE(d.resource_awareness.has_value());
}

TEST(AgentConfigCommands, NoDataDirectory) {
  quillmere::testing::TempDir home;
  // The variable names a folder that is not created, and HOME is moved to an empty temporary
  // folder so that a real data directory of the person running the test cannot be picked up.
  quillmere::testing::ScopedEnv data("QUILLMERE_DATA_DIR", (home.path() / "none").string());
  quillmere::testing::ScopedEnv h("HOME", home.path().string());
  // The two commands report the same condition with different constants, so the texts are not
  // interchangeable.
  EXPECT_EQ(get_agent_config({"nova"}).error(), std::string(kDataDirMissingLong));
  EXPECT_EQ(get_agent_plugin_bindings({"nova"}).error(), std::string(kDataDirMissingShort));
}

TEST(PluginBindingCommands, DefaultFileAndItsReading) {
  TempDataDir dd;
  write_default_plugin_bindings(dd.located(), "nova");
  const fs::path file = dd.data() / "agents/nova/plugin_bindings.json";
  const std::string text = read_file(file);
  // The raw text is compared to pin the layout on disk: two-space indentation, and "capabilities"
  // ahead of "config".
  EXPECT_TRUE(text.starts_with("{\n  \"bindings\": [\n    {\n      \"capabilities\": [],\n      \"config\": {\n"
                               "        \"auto_approve_commands\": false,"))
      << text;
  auto got = get_agent_plugin_bindings({"nova"});
  ASSERT_TRUE(got) << got.error();
  // ASSERT ends the test on a wrong count, before indexes 0 to 2 are read.
  ASSERT_EQ(got->bindings.size(), 3u);
  EXPECT_EQ(got->bindings[0].plugin_id, "desktop-assistant");
  EXPECT_TRUE(got->bindings[0].config.auto_approve_reads);
  EXPECT_TRUE(got->bindings[0].config.thimraeditor_inline_assist_enabled);
  EXPECT_EQ(got->bindings[1].plugin_id, "web-search");
  EXPECT_TRUE(got->bindings[2].config.thimraeditor_get_diagnostics_enabled);
  EXPECT_FALSE(got->bindings[2].config.shell_enabled);

  // An existing file, even a broken one, is left byte for byte.
  write_file(file, "not json");
  write_default_plugin_bindings(dd.located(), "nova");
  EXPECT_EQ(read_file(file), "not json");
  auto broken = get_agent_plugin_bindings({"nova"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Invalid plugin_bindings.json: expected value at line 1 column 2"))
      << broken.error();
  EXPECT_TRUE(load_plugin_bindings_sync(dd.located(), "nova").bindings.empty());
}

TEST(PluginBindingCommands, RetiredHiddenByGetOnly) {
  TempDataDir dd;
  // Five bindings are stored and get hides two, "libreoffice" and "thimraoffice". The match is
  // case-sensitive, so "LibreOffice" stays and moves up to index 1, while load still returns 5.
  write_file(dd.data() / "agents/nova/plugin_bindings.json",
             R"({"bindings":[{"plugin_id":"a"},{"plugin_id":"libreoffice"},{"plugin_id":"thimraoffice"},)"
             R"({"plugin_id":"LibreOffice"},{"plugin_id":"b"}]})");
  auto got = get_agent_plugin_bindings({"nova"});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->bindings.size(), 3u);
  EXPECT_EQ(got->bindings[1].plugin_id, "LibreOffice");
  EXPECT_EQ(load_plugin_bindings_sync(dd.located(), "nova").bindings.size(), 5u);
  // An agent without a bindings file gives an empty list, not an error, and asking about it must
  // not create its folder.
  EXPECT_TRUE(get_agent_plugin_bindings({"ghost"})->bindings.empty());
  EXPECT_FALSE(fs::exists(dd.data() / "agents/ghost"));
}

// A save from a UI that does not know a setting must not switch that setting back on.
TEST(PluginBindingCommands, SaveKeepsUnknownKeysOfStoredBindings) {
  TempDataDir dd;
  const fs::path file = dd.data() / "agents/nova/plugin_bindings.json";
  // workspace_shell_enabled is not a field of the config type, so reading puts it into
  // config.extra.
  write_file(file, R"({"bindings":[{"plugin_id":"thimraeditor","config":{"workspace_shell_enabled":false}}]})");
  AgentPluginBindings ui;
  // The binding from the UI shares the plugin_id but carries nothing in extra. The save has to
  // find the stored binding by that id and carry its extra keys over, while the UI's own enabled
  // value of false wins.
  ui.bindings.emplace_back().plugin_id = "thimraeditor";
  ui.bindings[0].enabled = false;
  auto saved = save_agent_plugin_bindings({"nova"}, ui);
  ASSERT_TRUE(saved) << saved.error();
  auto reread = load_plugin_bindings_sync(dd.located(), "nova");
  ASSERT_EQ(reread.bindings.size(), 1u);
  EXPECT_FALSE(reread.bindings[0].enabled);
  EXPECT_EQ(reread.bindings[0].config.extra, (codec::Value::Object{{"workspace_shell_enabled", codec::Value(false)}}));
  // The returned bindings must already include the carried-over keys, or the UI would hold a state
  // that differs from the file.
  EXPECT_EQ(*saved, reread);

  // There is no stored file to merge with here, so the save has to create the nested folder
  // itself, from the trimmed reference.
  auto nested = save_agent_plugin_bindings({" team/agent-x "}, ui);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(fs::exists(dd.data() / "agents/team/agent-x/plugin_bindings.json"));
}

}  // namespace
}  // namespace quillmere::agents
