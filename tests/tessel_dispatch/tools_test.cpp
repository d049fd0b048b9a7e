// The companion plugins' descriptors, the namespaced tool names and the tool categories.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tessel_dispatch/tools.h"

namespace quillmere::tessel_dispatch {
namespace {

using plugins::ToolCategory;

// The counts are fixed on purpose: adding a tool, or changing its access or approval, has to be
// matched here.
TEST(PluginInfo, EachAppListsItsToolsWithAccessAndApprovals) {
  struct Case {
    std::string id, name;
    std::size_t tools, read_only;
    std::set<std::string> approvals;
  };
  // For wordtessel, 10 of the 17 tools read, which leaves 7 that may write. An empty approvals set
  // means that no tool of that app may ask for approval.
  const Case cases[] = {
      {"wordtessel", "WordTessel", 17, 10, {"click", "key"}},
      {"gridtessel", "GridTessel", 22, 10, {}},
      {"pdftessel", "PdfTessel", 163, 45,
       {"sign_document", "sign_id_create", "sign_trust", "js_run", "link_open", "action_run", "doc_print"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const plugins::PluginInfo info = plugin_info(c.id);
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.version, "1.0.0");
    ASSERT_EQ(info.tools.size(), c.tools);
    std::size_t read_only = 0;
    std::set<std::string> approvals;
    for (const plugins::ToolInfo& t : info.tools) {
      EXPECT_FALSE(t.takes_workspace_root) << t.name;
      // The access text must follow from the category, so the two cannot drift apart for any tool.
      EXPECT_EQ(t.required_access, t.category == ToolCategory::Read ? "read_only" : "read_write") << t.name;
      if (t.category == ToolCategory::Read) ++read_only;
      if (t.requires_approval) approvals.insert(t.name);
    }
    EXPECT_EQ(read_only, c.read_only);
    EXPECT_EQ(approvals, c.approvals);
  }
  // The word processor's table order, and the PDF tool's alphabetical snapshot order.
  EXPECT_EQ(plugin_info("wordtessel").tools.front().name, "open");
  EXPECT_EQ(plugin_info("wordtessel").tools.back().name, "ui_inspect");
  const auto pdf = plugin_info("pdftessel").tools;
  // is_sorted accepts equal neighbours, so this checks the order and not that the names are
  // unique.
  EXPECT_TRUE(std::ranges::is_sorted(pdf, {}, &plugins::ToolInfo::name));
}

// An absent native name means that the tool does not carry this plugin's prefix, which differs
// from an empty one: wordtessel_ has the prefix and nothing after it.
TEST(ToolNames, TheNamespacedNameAndItsCategory) {
  struct Case {
    std::string plugin, tool;
    std::optional<std::string> native;
    ToolCategory category;
  };
  // The prefix includes the underscore, so wordtesselget_text has no native name. Whatever cannot
  // be found in the plugin's table counts as Write, the stricter category, so an unknown tool is
  // not mistaken for one that only reads.
  const Case cases[] = {
      {"gridtessel", "gridtessel_read_range", "read_range", ToolCategory::Read},
      {"gridtessel", "wordtessel_get_text", std::nullopt, ToolCategory::Write},
      {"wordtessel", "wordtessel_", "", ToolCategory::Write},
      {"wordtessel", "wordtessel", std::nullopt, ToolCategory::Write},
      {"wordtessel", "wordtesselget_text", std::nullopt, ToolCategory::Write},
      {"wordtessel", "wordtessel_get_text", "get_text", ToolCategory::Read},
      {"wordtessel", "wordtessel_execute", "execute", ToolCategory::Write},
      {"wordtessel", "wordtessel_no_such_tool", "no_such_tool", ToolCategory::Write},
      {"pdftessel", "pdftessel_doc_open", "doc_open", ToolCategory::Write},
      {"pdftessel", "pdftessel_doc_list", "doc_list", ToolCategory::Read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(native_tool_name(c.plugin, c.tool), c.native);
    EXPECT_EQ(tool_category(c.plugin, c.tool), c.category);
  }
}

TEST(ToolSnapshot, EveryToolNeedsNameDescriptionAndReadOnly) {
  // readOnly alone decides the category here. An unknown key such as extra is ignored, and
  // destructive may be missing, as in the second tool.
  const auto tools = parse_tool_snapshot(
      R"({"tools": [{"name": "a", "description": "A", "readOnly": true, "destructive": false, "extra": 1},
                    {"name": "b", "description": "B", "readOnly": false}]})");
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].category, ToolCategory::Read);
  EXPECT_EQ(tools[1].category, ToolCategory::Write);
  // A missing readOnly must throw and not fall back to a default, which would give the tool a
  // category nobody chose.
  EXPECT_ANY_THROW(parse_tool_snapshot(R"({"tools": [{"name": "a", "description": "A"}]})"));
  EXPECT_ANY_THROW(parse_tool_snapshot(R"({"tools": [{"name": "a", "readOnly": true}]})"));
}

}  // namespace
}  // namespace quillmere::tessel_dispatch
