// The reading tools: workspace_read_file (one text file, optionally a window of its lines),
// batch_read (up to 20 files) and workspace_path_exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_read_tools(ToolTable& table);

// The language named by a path's extension (the text after its last '.', or the whole text
// without one), compared exactly: "javascript", "typescript", ..., "plaintext".
std::string_view detect_language(std::string_view path);

// Lines split at "\n", a "\r" before it dropped; a last line without "\n" counts, a trailing "\n"
// opens none, so an empty text has 0.
std::uint64_t count_lines(std::string_view text);

// The text from line `offset` (1-based; 0 counts as 1), at most `limit` lines, joined by "\n".
std::string line_window(std::string_view text, std::uint64_t offset, std::optional<std::uint64_t> limit);

}  // namespace quillmere::editor_plugin
