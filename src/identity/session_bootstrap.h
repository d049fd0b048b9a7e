// The identity context of a session with an agent in one call: the identity part of its system
// prompt (the precedence line, the current time, "[CORE_IDENTITY]" and
// "[EFFECTIVE_RELATIONSHIPS]"), the two blocks it is made of, the files that fed each and the
// warnings about missing core documents. The second command gives the relationships block alone.
// Both answer in the response envelope and keep no state.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "agents/config_records.h"
#include "utils/api_response.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

// The bootstrap of one agent in `data`, with the time block given.
utils::ApiResponse session_bootstrap_in(const layout::DataDir& data, std::string_view agentname, const std::string& time_block);

utils::ApiResponse build_agent_session_bootstrap(const agents::AgentReferenceInput& input);
utils::ApiResponse get_effective_agent_relationships(const agents::AgentReferenceInput& input);

}  // namespace quillmere::identity
