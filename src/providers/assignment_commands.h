// The model assignment commands of the UI (bodies; registration is in commands.h).
#pragma once

#include <optional>

#include "agents/config_records.h"
#include "providers/assignments.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

// Appends the pair (provider id trimmed and lower-cased; a registry/catalogue id or a custom
// provider's "custom/<slug>"), after checking the provider is known, switched on and offers the
// model. An already assigned pair is returned unchanged.
Result<AssignmentList> assign_model_to_agent(const AssignModelToAgentInput& input);
Result<AssignmentList> unassign_model_from_agent(const AssignModelToAgentInput& input);
Result<std::optional<AgentModelAssignment>> get_agent_model_assignment(const agents::AgentReferenceInput& input);
Result<AssignmentList> get_agent_model_assignments(const agents::AgentReferenceInput& input);
Result<std::optional<DefaultModelRef>> get_agent_default_model(const agents::AgentReferenceInput& input);
Result<std::optional<DefaultModelRef>> set_agent_default_model(const AssignModelToAgentInput& input);
Result<IvraRuntimeStatus> get_ivra_runtime_status();

}  // namespace quillmere::providers
