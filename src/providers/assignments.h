// Each agent's assigned provider/model pairs and its default pair, in
// <data>/agents/<segments>/PERMISSIONS/model_assignment.json (an array; one bare record is the
// older form and reads as a one-entry list) and .../PERMISSIONS/default_model.json.
//
// The current assignment: the entry named by the default when the list holds it, else the entry
// with the greatest `updated_at` read as an unsigned decimal (anything else counts 0; the last
// of equals wins); none for an empty list. Writes are atomic; the path builders do not check the
// id (callers pass a reference that agents::validate_agent_reference accepted).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

namespace fs = std::filesystem;

using AssignmentList = std::vector<AgentModelAssignment>;

fs::path agent_model_assignment_path(const layout::DataDir& data, std::string_view agent);
fs::path agent_default_model_path(const layout::DataDir& data, std::string_view agent);

// Failures: "Failed to read {path}: {error}", "Invalid model assignment at {path}: {error}".
Result<AssignmentList> load_agent_model_assignments(const layout::DataDir& data, std::string_view agent);
Result<std::optional<AgentModelAssignment>> load_agent_model_assignment(const layout::DataDir& data, std::string_view agent);
Status save_agent_model_assignments(const layout::DataDir& data, std::string_view agent, const AssignmentList& list);

// Failures: "Failed to read {path}: {error}", "Invalid default_model at {path}: {error}".
Result<std::optional<DefaultModelRef>> load_agent_default_model(const layout::DataDir& data, std::string_view agent);
// None removes the file. Failures: "Failed to create {path}: {error}", "Failed to remove {path}:
// {error}", "Failed to write {path}: {error}".
Status save_agent_default_model(const layout::DataDir& data, std::string_view agent, const std::optional<DefaultModelRef>& def);

// Removes every entry of the pair (exact comparison); when something went and the default named
// the pair, removes the default too. Gives the remaining list and whether the default was cleared.
Result<std::pair<AssignmentList, bool>> unassign_agent_model_clearing_default(const layout::DataDir& data,
                                                                             std::string_view agent,
                                                                             std::string_view provider_id,
                                                                             std::string_view model);

// The lock that serialises changes of one agent's two files.
fs::path agent_assignment_lock_path(const layout::DataDir& data, std::string_view agent);

}  // namespace quillmere::providers
