// Where an agent's behavioural profile lives: <data>/agents/<agent>/mind_control.json, sealed
// under the vault like the agent's other files and replaced whole on each save.
//
// The agent id is checked as an agent reference before any path is built, and a link on the
// way to the agent's folder is refused, so nothing is read or written outside <data>/agents.
#pragma once

#include <filesystem>
#include <string_view>

#include "layout/data_folders.h"
#include "mind_control/profiles.h"
#include "utils/result.h"

namespace quillmere::mind_control {

namespace fs = std::filesystem;

inline constexpr std::string_view kProfileFileName = "mind_control.json";

// The agent's profile; the empty profile when no file exists. Failures: the reference check's
// text, the encrypted reader's text, "Invalid UTF-8 in mind_control profile: {e}", "Failed to
// parse mind_control profile: {e}".
Result<BehavioralProfile> load_behavioral_profile(const layout::DataDir& data, std::string_view agent_id);

// Writes the profile pretty-printed, replacing the file. Failures: the reference check's text,
// the encrypted writer's text.
Status save_behavioral_profile(const layout::DataDir& data, std::string_view agent_id, const BehavioralProfile& profile);

}  // namespace quillmere::mind_control
