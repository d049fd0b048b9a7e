// Reading and saving an agent's config.json (plain text, never encrypted).
//
// load_agent_config: the chat engine's reader; never fails: the default record when the file is
//   missing, unreadable or not a valid record. It does not check the reference.
// get_agent_config: "Failed to read {path}: {e}" for a missing or unreadable file,
//   "Invalid agent config.json format: {codec error with position}" for a bad record.
// save_agent_config: refuses a blank display name ("display_name cannot be empty."), sets
//   agentname (the trimmed reference), updated_at (now) and updated_by ("desktop-ui"), writes the
//   35 keys pretty-printed through a temporary file and a rename, and gives the record written.
//   Keys of the old file beyond the 35 are not kept. An agent without a folder yet gets the whole
//   agent layout (ensure_agent_canonical) with its config.json.
// Both commands look up the data directory and check the reference first (links on the way to
// the agent's folder are refused).
#pragma once

#include <filesystem>
#include <string_view>

#include "agents/config_records.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::agents {

AgentConfig load_agent_config(const layout::DataDir& data, std::string_view agentname);

Result<AgentConfig> get_agent_config(const AgentReferenceInput& input);
Result<AgentConfig> save_agent_config(const AgentReferenceInput& input, const AgentConfig& config);

}  // namespace quillmere::agents
