// The system prompt of a chat turn. Prompt composition (identity, tools, workspace, memory) is not
// part of this build yet: every turn gets the prompt the engine uses when composition fails. This
// is the one place the prompt module's composition replaces.
#pragma once

#include <filesystem>
#include <string>

namespace quillmere::stream_turn {

inline constexpr std::string_view kFallbackSystemPrompt = "You are IVRA, a helpful AI assistant.";

std::string turn_system_prompt(const std::filesystem::path& data, const std::string& agent);

}  // namespace quillmere::stream_turn
