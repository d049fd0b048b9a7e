// What a tool list costs a turn and how a tool call shows in logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ivra_chat/tool_records.h"

namespace quillmere::chat_engine {

// The estimated prompt tokens of a tool list: per definition (bytes of its compact text + 3) / 4,
// summed.
std::uint64_t estimate_tool_tokens(const std::vector<ivra_chat::ToolDefinition>& tools);

// How a log line names a tool call's arguments: by their length and a digest, never their text
// (chats are sealed on disk, logs are not). "len={bytes} sha256={first 16 hex digits}".
std::string tool_arguments_digest(std::string_view argument_text);

}  // namespace quillmere::chat_engine
