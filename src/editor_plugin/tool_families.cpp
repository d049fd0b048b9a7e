// Every family of the editor plugin's tools, in the order their tools are added to the table.
// A new tools file adds its add_<family>_tools here (see tool_table.h).
#include "editor_plugin/card_rows.h"
#include "editor_plugin/edit_tools.h"
#include "editor_plugin/file_tools.h"
#include "editor_plugin/git_tools.h"
#include "editor_plugin/list_tools.h"
#include "editor_plugin/read_tools.h"
#include "editor_plugin/search_tool.h"
#include "editor_plugin/shell_rows.h"
#include "editor_plugin/status_tools.h"
#include "editor_plugin/tool_table.h"
#include "editor_plugin/watch_tool.h"
#include "editor_plugin/write_tools.h"

namespace quillmere::editor_plugin {

namespace {
constexpr void (*kToolFamilies[])(ToolTable&) = {
    &add_read_tools,
    &add_list_tools,
    &add_search_tools,
    &add_write_tools,
    &add_edit_tools,
    &add_watch_tools,
    &add_git_tools,
    &add_file_tools,
    &add_shell_rows,
    &add_status_tools,
    &add_card_rows,
};
}  // namespace

ToolTable build_tool_table() {
  ToolTable table;
  for (auto add : kToolFamilies) add(table);
  return table;
}

}  // namespace quillmere::editor_plugin
