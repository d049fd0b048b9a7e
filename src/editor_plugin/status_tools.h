// The two status tools of the git and forge subsystems: the user's git identities and the labels
// of the stored forge tokens, as those subsystems summarise them for agents (never a key file or
// a token).
#pragma once

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_status_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
