// workspace_search: the lines of the workspace's files that hold a regular expression or a fixed
// text, found by the session's confined executor (its walk skips reserved and hidden names,
// files over 2,000,000 bytes and files that are not UTF-8, and never follows a link out of the
// session's folders).
#pragma once

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_search_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
