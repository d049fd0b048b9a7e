// The tools that change the text of existing workspace files, all through the session's confined
// executor (each write is a temporary file renamed over the target in its folder):
//
//   workspace_edit_file   find-and-replace edits of one file, returned as a proposal (the file's
//                         text and the edited text, with the diff); writes nothing.
//   workspace_apply_edit  writes a proposal's text, refused when the file no longer holds the
//                         proposal's original text (it changed since the proposal was made).
//   batch_edit            edits of up to 20 files; each file whose edits all apply is written.
//   apply_patch           a unified-diff patch; each section whose hunks all apply is written.
//
// Results that change a file carry "diff": the card's unified diff of the file's text before
// and after (text_edits/change_diff.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_edit_tools(ToolTable& table);

// The root without its trailing "/", then "/", then the path: '/w/proj//' and 'src/a.txt' give
// '/w/proj/src/a.txt'.
std::string full_relative_path(std::string_view root, std::string_view relative_path);

}  // namespace quillmere::editor_plugin
