// The tools that put whole files into the workspace, through the session's confined executor:
//
//   workspace_write_file   writes the given content as the file's whole content, creating the
//                          file and its missing folders; reports which folders it made and, for
//                          the card, the diff of the old content (if any) against the new.
//   workspace_create_file  a new empty file, refused when the path exists; makes missing folders.
//
// Every write is a temporary file in the target's folder renamed over the target, so an
// interrupted write leaves the old content whole.
#pragma once

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_write_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
