// The connector's operations (what the editors carry out, by name: which editor types accept
// each, how long a call waits, whether it writes) and the agents' office tools built on them: one
// tool per operation plus the three launch-side tools the program runs itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/records.h"

namespace quillmere::office_bridge {

inline constexpr std::string_view kPluginId = "onlyoffice";
inline constexpr std::string_view kToolPrefix = "onlyoffice_";

struct OpDef {
  std::string_view name;
  std::vector<std::string_view> editor_types;
  std::uint64_t timeout_ms;
  plugins::ToolCategory category;
};

struct ToolRow {
  std::string_view name;
  plugins::ToolCategory category;
  std::string_view description;  // before the sentence every write tool gets
};

const std::vector<OpDef>& op_table();    // 98 rows
const std::vector<ToolRow>& tool_rows();  // 101 rows, in the order agents are shown them
// The row of that exact operation name (no prefix), or none.
const OpDef* op_def(std::string_view name);

std::vector<plugins::ToolInfo> tool_infos();
plugins::PluginInfo plugin_info();
// onlyoffice_open_document, onlyoffice_new_document and onlyoffice_open_app, exactly.
bool is_launch_side_tool(std::string_view tool_name);

}  // namespace quillmere::office_bridge
