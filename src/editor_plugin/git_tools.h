// The agents' git tools: git_status, git_diff, git_add, git_commit, git_log, git_branch and
// git_checkout. Each runs the system's git (git_tools/runner.h: nothing the repository holds can
// run code) in the call's workspace root, and only there: the root must be a folder the
// session's confined executor grants (read for the reading tools, write for those that change the
// repository), git never looks above it, and a linked work tree whose git folder lies outside the
// session's folders is refused.
#pragma once

#include <cstdint>

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

// The most commits git_log lists in one call.
inline constexpr std::uint64_t kMaxLogCount = 1000;

void add_git_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
