// The plugin commands through the headless command runner, as the window runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::plugins {
namespace {

using Json = nlohmann::json;

using quillmere::testing::call;

// The table puts every command at its catalogue position, so being listed is being in place.
TEST(PluginFlow, CommandsRegistered) {
  EXPECT_TRUE(quillmere::testing::qm_invoke_lists({"plugin_list_plugins", "plugin_get_info", "plugin_execute_tool"}));
}

// All five calls go through one run and are answered in the order given, so the checks below use
// the positions 0 to 4. An answer holds its value under `ok` or its failure under `error`.
TEST(PluginFlow, LookupsAndAToolCallWithoutASandbox) {
  quillmere::testing::TempDataDir dir;
  const Json read_call = {{"id", "c7"},           {"plugin_id", "sandboxed-fs"}, {"tool_name", "proto_file_read"},
                          {"parameters", {{"path", "/w/a.md"}}}, {"agent_id", "ada"}, {"session_id", "s1"}};
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(), {
                      call("plugin_get_info", {{"pluginId", "sandboxed-fs"}}),
                      call("plugin_get_info", {{"pluginId", "memory"}}),
                      call("plugin_execute_tool", {{"call", read_call}}),
                      call("plugin_execute_tool", {{"call", {{"id", "c8"}, {"plugin_id", "x"}, {"tool_name", "t"}}}}),
                      call("plugin_list_plugins"),
                  });
  // Stops the test before a missing answer could be indexed.
  ASSERT_EQ(ran.answers.size(), 5u);
  EXPECT_EQ(ran.answers[0]["ok"]["id"], "sandboxed-fs");
  EXPECT_EQ(ran.answers[0]["ok"]["tools"].size(), 3u);
  EXPECT_EQ(ran.answers[1], Json({{"error", "Unknown plugin: memory"}}));
  const Json& r = ran.answers[2]["ok"];
  EXPECT_EQ(r["call_id"], "c7");
  // No executor was started for ada and s1, so the read is refused inside a successful result.
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["result"]["denied"], "NoExecutor");
  EXPECT_EQ(r["result"]["path"], "/w/a.md");
  EXPECT_TRUE(r["error"].is_null());
  ASSERT_TRUE(ran.answers[3].contains("error")) << ran.answers[3].dump();
  // The fourth call leaves out `parameters`, so it fails while being decoded: the error names the
  // field and not the unknown plugin `x`.
  EXPECT_NE(ran.answers[3]["error"].dump().find("missing field `parameters`"), std::string::npos)
      << ran.answers[3].dump();
  // Of the list, the plugins built so far, in the list's order.
  std::vector<std::string> listed;
  // The comparison is exact, so it also proves what is left out: `sandboxed-fs` answers
  // plugin_get_info above, yet does not appear in the list.
  for (const Json& p : ran.answers[4]["ok"]) listed.push_back(p["id"].get<std::string>());
  EXPECT_EQ(listed, (std::vector<std::string>{"thimraeditor", "onlyoffice", "media-generation", "web-search", "vision",
                                              "voice-video-calls", "mind-control", "desktop-assistant", "thunderbird",
                                              "task-manager",
                                              "wordtessel", "gridtessel", "pdftessel"}))
      << ran.answers[4].dump();
}

}  // namespace
}  // namespace quillmere::plugins
