// The companion apps as plugins: each app's fixed tool table (the word processor's and the
// spreadsheet's written here, the PDF tool's read once from the snapshot of its own tool list
// compiled into the program), the plugin descriptor built from it, and the mapping from the name
// an agent calls, "<plugin id>_<tool>", to the app's own tool name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/records.h"

namespace quillmere::tessel_dispatch {

struct TesselTool {
  std::string name;  // the app's own tool name, as sent in tools/call
  std::string description;
  plugins::ToolCategory category = plugins::ToolCategory::Write;
};

// The table of "wordtessel", "gridtessel" or "pdftessel", in table order; empty for other ids.
std::span<const TesselTool> tools_of(std::string_view plugin_id);
// The PDF tool's list, parsed from the embedded snapshot on first use (alphabetical by name).
const std::vector<TesselTool>& pdftessel_tools();
// The parse behind pdftessel_tools: every tool needs "name", "description" and "readOnly".
std::vector<TesselTool> parse_tool_snapshot(std::string_view document);

// The rest of the name after "<plugin id>_", which may be empty; none without that prefix.
std::optional<std::string> native_tool_name(std::string_view plugin_id, std::string_view tool_name);
// The table's category of the native tool; write for a name without the prefix or not in the table.
plugins::ToolCategory tool_category(std::string_view plugin_id, std::string_view tool_name);

// Tools that act outside any folder the agent was granted (signing and trusting certificates,
// running scripts and saved actions, printing, opening links, driving the live window's input):
// they run only with the user's approval of the call.
bool needs_approval(std::string_view plugin_id, std::string_view native_tool);

// The descriptor of one companion plugin (native tool names, no prefix).
plugins::PluginInfo plugin_info(std::string_view plugin_id);

}  // namespace quillmere::tessel_dispatch
