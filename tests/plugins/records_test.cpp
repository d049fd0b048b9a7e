// The plugin records' exact JSON forms, the ToolCall reader's rules, and the registry's order
// and aliases.
#include <gtest/gtest.h>

#include "plugins/records.h"
#include "plugins/registry.h"
#include "plugins/sandboxed_fs.h"

namespace quillmere::plugins {
namespace {

// Whole strings are compared, so the order of the fields counts as much as their names and values.
TEST(PluginRecords, ExactWrittenForms) {
  // Only the three texts are set; the other fields show their defaults. An unset error is written
  // as null and not left out.
  ToolResult empty;
  empty.call_id = "c1";
  empty.plugin_id = "p";
  empty.tool_name = "t";
  EXPECT_EQ(codec::write_compact(empty),
            R"({"call_id":"c1","plugin_id":"p","tool_name":"t","category":"read","success":false,"result":null,)"
            R"("error":null,"duration_ms":0})");
  // plugin_type is not set here, so `built_in` in the expected text is its default.
  PluginInfo bare{.id = "mind-control", .name = "Mind Control", .version = "1.0.0", .tools = {}};
  EXPECT_EQ(codec::write_compact(bare),
            R"({"id":"mind-control","name":"Mind Control","version":"1.0.0","plugin_type":"built_in","tools":[]})");
  // The tool is picked by position: index 1 has to stay the write tool.
  EXPECT_EQ(codec::write_compact(sandboxed_fs::plugin_info().tools[1]),
            R"({"name":"proto_file_write","description":"Write contents to a file within the bound folder.",)"
            R"("category":"write","requires_approval":true,"required_access":"read_write",)"
            R"("takes_workspace_root":false})");
}

TEST(PluginRecords, ToolCallReading) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // An explicit null satisfies `parameters`, while leaving the field out is an error. Unknown keys
  // are skipped, but a repeated known key is refused. The array form goes by position and may stop
  // early: five of the eight elements are enough, while three leave `parameters` without a value.
  const Case cases[] = {
      {R"({"id":"1","plugin_id":"p","tool_name":"t","parameters":{"a":1}})", nullptr},
      {R"({"id":"1","plugin_id":"p","tool_name":"t","parameters":null,"agent_id":null,"extra":[1]})", nullptr},
      {R"({"id":"1","plugin_id":"p","tool_name":"t"})", "missing field `parameters`"},
      {R"({"id":"1","id":"2","plugin_id":"p","tool_name":"t","parameters":1})", "duplicate field `id`"},
      {R"({"id":1,"plugin_id":"p","tool_name":"t","parameters":1})", "invalid type: integer `1`, expected a string"},
      {R"(["1","p","t",{},"ada"])", nullptr},
      {R"(["1","p","t"])", "invalid length 3, expected struct ToolCall with 8 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto call = codec::decode_text<ToolCall>(c.text);
    if (!c.error) {
      EXPECT_TRUE(call) << call.error();
    } else {
      ASSERT_FALSE(call);
      // Only the start is compared, so the message may go on after the expected words.
      EXPECT_TRUE(call.error().starts_with(c.error)) << call.error();
    }
  }
  auto nulls = codec::decode_text<ToolCall>(R"({"id":"1","plugin_id":"p","tool_name":"t","parameters":null,"agent_id":null})");
  ASSERT_TRUE(nulls);
  // Null means two things here: for `parameters` it is kept as a null value, for the optional
  // agent_id it reads as not set.
  EXPECT_TRUE(nulls->parameters.is_null());
  EXPECT_FALSE(nulls->agent_id);
  auto array = codec::decode_text<ToolCall>(R"(["1","p","t",{},"ada"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->agent_id, "ada");
  EXPECT_FALSE(array->session_id);
}

// Every slot of the list described, as the plugin modules do once they are built, beside the
// plugins this module serves itself. The older ids are aliases of the plugins that carry them.
class Registry : public ::testing::Test {
 protected:
  // The module's own plugins go in first, because adding an id again replaces the earlier entry:
  // the plain descriptions made here then win for every id in the order.
  void SetUp() override {
    register_plugins(plugin_registry());
    for (std::string_view id : registry_order()) {
      // A replacement also drops the aliases of the entry before it, so they have to be given
      // again here.
      std::vector<std::string> aliases;
      if (id == "media-generation") aliases = {"fal-media"};
      if (id == "web-search") aliases = {"internet"};
      if (id == "voice-video-calls") aliases = {"voice-video"};
      // The description is built on a later call, so the lambda keeps its own copy of the id. No
      // execute function is set, since these tests only look plugins up.
      plugin_registry().add(Plugin{.id = std::string(id), .aliases = aliases, .describe = [id = std::string(id)] {
        return PluginInfo{.id = id, .name = "n-" + id, .version = "1.0.0", .tools = {}};
      }});
    }
  }
  // The order matters: `voice-video-calls` is both a slot of the list and a plugin that
  // register_plugins adds, so registering before the removal would leave it missing for later
  // tests.
  void TearDown() override {
    for (std::string_view id : registry_order()) plugin_registry().remove(id);
    register_plugins(plugin_registry());
  }
};

TEST_F(Registry, ListOrder) {
  std::vector<std::string> ids;
  for (const auto& info : registered_plugins()) ids.push_back(info.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"thimraeditor", "onlyoffice", "media-generation", "web-search", "vision",
                                           "voice-video-calls", "mind-control", "desktop-assistant", "thunderbird",
                                           "task-manager", "wordtessel", "gridtessel", "pdftessel"}));
  // A plugin not built yet is left out; the order of the rest holds.
  plugin_registry().remove("vision");
  auto rest = registered_plugins();
  // Thirteen less one. With `vision` gone from index 4, `voice-video-calls` moves up from 5 to 4.
  ASSERT_EQ(rest.size(), 12u);
  EXPECT_EQ(rest[4].id, "voice-video-calls");
}

TEST_F(Registry, LookupsAndAliases) {
  struct Case {
    const char* asked;
    const char* lookup;   // id plugin_info_for answers, nullptr: nothing
    const char* command;  // id plugin_get_info answers, nullptr: "Unknown plugin: {asked}"
  };
  // The two look-ups differ only for `memory`: plugin_info_for describes it, while plugin_get_info
  // calls it unknown. Aliases answer with their owner's id, and ids are matched by exact case.
  const Case cases[] = {
      {"internet", "web-search", "web-search"},
      {"fal-media", "media-generation", "media-generation"},
      {"voice-video", "voice-video-calls", "voice-video-calls"},
      {"wordtessel", "wordtessel", "wordtessel"},
      {"sandboxed-fs", "sandboxed-fs", "sandboxed-fs"},
      {"memory", "memory", nullptr},
      {"WEB-SEARCH", nullptr, nullptr},
      {"Memory", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    auto found = plugin_info_for(c.asked);
    if (c.lookup) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->id, c.lookup);
    } else {
      EXPECT_FALSE(found);
    }
    auto got = plugin_get_info(c.asked);
    if (c.command) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->id, c.command);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::string("Unknown plugin: ") + c.asked);
    }
  }
  // The description stays complete, with two tools, although the command hides the plugin.
  EXPECT_EQ(plugin_info_for("memory")->tools.size(), 2u);
  EXPECT_EQ(plugin_info_for("memory")->name, "Agent Memory");
}

}  // namespace
}  // namespace quillmere::plugins
