// The warm memory of a turn, which becomes the context's warm memory and so its AGENT_MEMORY
// section: under the full posture the agent's best current lessons and facts, under the light
// posture the hits of a memory search on the user's message; the recall the voice loop armed for
// the agent is appended. Memory errors give an empty block and one Warn line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "layout/data_folders.h"

namespace quillmere::prompt_contributors {

std::string warm_memory_context(const layout::DataDir& data_dir, std::string_view agent_id);
std::string warm_memory_context_light(const layout::DataDir& data_dir, std::string_view agent_id,
                                      std::string_view user_message);
// The warm block with the agent's armed recall (taken, so a second call finds none) appended.
std::string merge_armed_recall(std::string warm, std::string_view agent_id, std::string_view chat_session_id);

}  // namespace quillmere::prompt_contributors
