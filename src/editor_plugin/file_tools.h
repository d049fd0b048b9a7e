// The file management tools: workspace_create_directory, workspace_delete_file,
// workspace_rename_file and copy_path.
#pragma once

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_file_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
