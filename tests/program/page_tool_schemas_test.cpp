// The page offers a plugin's tool to the model only when its table holds the tool's parameter
// schema. Every tool that a plugin built into the program lists must have one, or the tool is
// built but no chat can call it; the companion apps' tools, which take an open object by design,
// are the exception the page itself names.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/registry.h"
#include "program/modules.h"

namespace quillmere::program {
namespace {

using Json = nlohmann::json;

// The page's schema table and its companion plugins, read by node from the page's own sources.
Json page_tool_table() {
  const std::string script =
      "const m = await import('" QM_SOURCE_TREE "/frontend/src/tools.js');"
      "process.stdout.write(JSON.stringify({schemas: m.TOOL_SCHEMAS, companions: m.COMPANION_PLUGINS}));";
  FILE* pipe = ::popen(("node --input-type=module -e \"" + script + "\"").c_str(), "r");
  if (pipe == nullptr) return Json();
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (::pclose(pipe) != 0) return Json();
  return Json::parse(out, nullptr, false);
}

TEST(PageToolSchemas, EveryToolABuiltInPluginListsHasItsParametersInThePage) {
  const Json page = page_tool_table();
  ASSERT_TRUE(page.is_object() && page["schemas"].is_object()) << "the page's tool table could not be read";
  const std::set<std::string> companions = page["companions"].get<std::set<std::string>>();

  plugins::PluginRegistry registry;
  register_all_plugins(registry);
  std::set<std::string> checked;
  for (const auto& plugin : registry.all()) {
    if (!plugin->describe) continue;
    const plugins::PluginInfo info = plugin->describe();
    if (companions.contains(info.id)) continue;
    for (const plugins::ToolInfo& tool : info.tools) {
      const std::string name = info.id + "/" + tool.name;
      checked.insert(name);
      const Json* rows = page["schemas"].contains(info.id) ? &page["schemas"][info.id] : nullptr;
      if (rows == nullptr || !rows->contains(tool.name)) {
        ADD_FAILURE() << name << " is listed by its plugin but has no parameter schema in the page";
        continue;
      }
      const Json& schema = (*rows)[tool.name];
      EXPECT_EQ(schema.value("type", ""), "object") << name;
      ASSERT_TRUE(schema.contains("properties") && schema["properties"].is_object()) << name;
      for (const Json& key : schema.value("required", Json::array()))
        EXPECT_TRUE(schema["properties"].contains(key.get<std::string>())) << name << " requires " << key << ", which it never describes";
    }
  }
  // The registry is the program's: the plugins of its module list answered.
  for (const char* expected : {"vision/analyze_image", "thimraeditor/watch_path", "memory/memory_search", "sandboxed-fs/proto_file_read"})
    EXPECT_TRUE(checked.contains(expected)) << expected;
}

}  // namespace
}  // namespace quillmere::program
