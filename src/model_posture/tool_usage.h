// Which tools an agent called in its recent chats: the tool_calls steps of the action logs of
// its 15 most recently modified session folders, counted by tool name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include "layout/data_folders.h"

namespace quillmere::model_posture {

inline constexpr std::size_t kToolUsageSessions = 15;

// Tool name to number of calls, in byte order of the names. Unreadable folders and logs, and
// malformed steps, count nothing.
using ToolUsage = std::map<std::string, std::uint64_t>;

ToolUsage scan_tool_usage(const layout::DataDir& data_dir, std::string_view agent_id);

}  // namespace quillmere::model_posture
