// The agents' watch tool, watch_path: watches a folder or file of the workspace for a window
// (5 s unless asked, at most 60 s) and answers how many entries were created, changed and removed
// per folder, with a few sample paths. The target must be one the session's confined executor
// lets the agent read.
#pragma once

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_watch_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
