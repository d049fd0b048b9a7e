// The agents' git tools: git_status, git_diff, git_add, git_commit, git_log, git_branch and
// git_checkout. Each runs the system's git (git_tools/runner.h) in the call's workspace root, and
// only there, inside the session's confined shell child, so that whatever git may start has the
// session's rights and no more. The root must be a folder the session's confined executor grants
// (read for the reading tools, write for those that change the repository), git never looks
// above it, its work tree and git folder are pinned to it, and every folder `.git` leads to (a
// `.git` file's git folder, a `commondir`, the alternates' object folders) must lie in the
// session's folders. The changes of git_add, git_commit and git_checkout are put on the
// session's file-operation record as writes.
#pragma once

#include <cstdint>

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

// The most commits git_log lists in one call.
inline constexpr std::uint64_t kMaxLogCount = 1000;

void add_git_tools(ToolTable& table);

}  // namespace quillmere::editor_plugin
