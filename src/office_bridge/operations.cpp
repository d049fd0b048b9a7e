/*
 * Looks up connector operations by name and turns the tool rows into the records that describe the
 * office plugin. plugin_info() wraps the list from tool_infos(), where a row's category settles
 * approval, access and the closing sentence together.
 */
#include "office_bridge/operations.h"

namespace quillmere::office_bridge {

namespace {
constexpr std::string_view kSequential =
    " Multiple tool calls in one block execute sequentially (in order) \u2014 same-document writes are safe to group.";
}

// Returns a pointer into the table itself, so the caller must not free it; the first row with the
// name wins.
const OpDef* op_def(std::string_view name) {
  for (const auto& row : op_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool is_launch_side_tool(std::string_view tool_name) {
  return tool_name == "onlyoffice_open_document" || tool_name == "onlyoffice_new_document" ||
         tool_name == "onlyoffice_open_app";
}

std::vector<plugins::ToolInfo> tool_infos() {
  std::vector<plugins::ToolInfo> out;
  out.reserve(tool_rows().size());
  for (const auto& row : tool_rows()) {
    plugins::ToolInfo info;
    info.name = std::string(row.name);
    info.description = std::string(row.description);
    info.category = row.category;
    // A Write row needs approval and read_write access; any other category gets read_only and no
    // approval.
    info.requires_approval = row.category == plugins::ToolCategory::Write;
    info.required_access = row.category == plugins::ToolCategory::Write ? "read_write" : "read_only";
    info.takes_workspace_root = row.name == "onlyoffice_open_document";
    if (row.category == plugins::ToolCategory::Write) info.description += kSequential;
    out.push_back(std::move(info));
  }
  return out;
}

plugins::PluginInfo plugin_info() {
  plugins::PluginInfo info;
  info.id = std::string(kPluginId);
  info.name = "OnlyOffice";
  info.version = "0.4.0";
  info.plugin_type = plugins::PluginType::BuiltIn;
  info.tools = tool_infos();
  return info;
}

}  // namespace quillmere::office_bridge
