// The listing and finding tools: workspace_list_directory (one folder, or a tree in pre-order)
// and workspace_find_files (entries by name or path glob). Both leave out hidden names and the
// reserved file names, and never enter a link.
#pragma once

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_list_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
