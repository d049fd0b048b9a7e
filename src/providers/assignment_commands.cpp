/*
 * Carries out the UI's commands on an agent's models. Each agent command first resolves the agent
 * reference to a data folder and agent name, then works on that agent's files through the load and
 * save functions of assignments.h. Assigning and setting a default hold the agent's lock from load
 * to save; unassigning leaves locking to the function it calls, and the getters take none. The
 * runtime status command needs no agent and only locates the data folder.
 */
#include "providers/assignment_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "fsio/path_lock.h"
#include "providers/custom_store.h"
#include "providers/lookup.h"
#include "providers/provider_commands.h"
#include "providers/registry.h"
#include "providers/runtime_status.h"
#include "utils/api_response.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::providers {

namespace {

// The text for a missing data folder is a parameter because the commands do not all report it in
// the same words.
Result<agents::AgentTarget> open_agent(std::string_view reference, std::string_view missing_text) {
  return agents::require_agent_target(reference, missing_text);
}

// Exact comparison, so callers must trim, and where needed normalise, both values first.
bool has_pair(const AssignmentList& list, std::string_view provider, std::string_view model) {
  return std::any_of(list.begin(), list.end(),
                     [&](const AgentModelAssignment& a) { return a.provider_id == provider && a.model == model; });
}

}  // namespace

Result<AssignmentList> assign_model_to_agent(const AssignModelToAgentInput& input) {
  auto target = open_agent(input.agentname, agents::kDataDirMissingLong);
  if (!target) return fail(target.error());
  const std::string provider = normalize_provider_id(input.provider_id);
  // Checked after normalising, so the id that passes here is the same one that is looked up and
  // stored.
  if (!is_valid_provider_id(provider) && !is_custom_provider_id(provider)) return fail(std::string(kInvalidProviderId));
  const std::string model(utils::trim_whitespace(input.model));
  if (model.empty()) return fail("model cannot be empty.");
  auto config = get_provider_config(target->data, provider);
  if (!config) return fail(config.error());
  if (!config->enabled) return fail(fmt::format("Provider '{}' is disabled.", provider));
  // An empty models list means the provider does not restrict its models, so any non-empty name
  // passes. With models {"a", "b"}, "c" is refused.
  if (!config->models.empty() && std::find(config->models.begin(), config->models.end(), model) == config->models.end())
    return fail("model must be present in provider.models for this provider.");

  // Held until return, so two assignments to one agent cannot both load the old list and have the
  // second save drop the first one's entry.
  fsio::PathLock lock(agent_assignment_lock_path(target->data, target->agentname));
  // A stored list that does not read fails the call rather than being replaced.
  auto list = load_agent_model_assignments(target->data, target->agentname);
  if (!list) return fail(list.error());
  // Returning early leaves the file and the entry's updated_at alone, so assigning a pair again
  // does not make it the most recent one.
  if (has_pair(*list, provider, model)) return std::move(*list);
  auto now = utils::now_unix_timestamp_string();
  if (!now) return fail(now.error());
  list->push_back({target->agentname, provider, model, *now, "desktop-ui"});
  if (auto st = save_agent_model_assignments(target->data, target->agentname, *list); !st) return fail(st.error());
  return std::move(*list);
}

Result<AssignmentList> unassign_model_from_agent(const AssignModelToAgentInput& input) {
  auto target = open_agent(input.agentname, utils::kDataDirNotFound);
  if (!target) return fail(target.error());
  // Values are only trimmed here, then compared exactly with the stored ones. The callee takes the
  // agent's lock itself, and the flag for a cleared default is dropped from the answer.
  auto result = unassign_agent_model_clearing_default(target->data, target->agentname,
                                                      utils::trim_whitespace(input.provider_id),
                                                      utils::trim_whitespace(input.model));
  if (!result) return fail(result.error());
  return std::move(result->first);
}

Result<std::optional<AgentModelAssignment>> get_agent_model_assignment(const agents::AgentReferenceInput& input) {
  auto target = open_agent(input.agentname, agents::kDataDirMissingLong);
  if (!target) return fail(target.error());
  return load_agent_model_assignment(target->data, target->agentname);
}

Result<AssignmentList> get_agent_model_assignments(const agents::AgentReferenceInput& input) {
  auto target = open_agent(input.agentname, utils::kDataDirNotFound);
  if (!target) return fail(target.error());
  return load_agent_model_assignments(target->data, target->agentname);
}

Result<std::optional<DefaultModelRef>> get_agent_default_model(const agents::AgentReferenceInput& input) {
  auto target = open_agent(input.agentname, utils::kDataDirNotFound);
  if (!target) return fail(target.error());
  return load_agent_default_model(target->data, target->agentname);
}

Result<std::optional<DefaultModelRef>> set_agent_default_model(const AssignModelToAgentInput& input) {
  auto target = open_agent(input.agentname, utils::kDataDirNotFound);
  if (!target) return fail(target.error());
  const std::string provider(utils::trim_whitespace(input.provider_id));
  const std::string model(utils::trim_whitespace(input.model));
  fsio::PathLock lock(agent_assignment_lock_path(target->data, target->agentname));
  std::optional<DefaultModelRef> def;
  // Both values empty after trimming means clear the default: def stays empty and the save below
  // removes the file. With only one of them empty, the pair must still be in the list, like any
  // other.
  if (!provider.empty() || !model.empty()) {
    // A list that cannot be loaded counts as empty, so a default is refused rather than set
    // unchecked.
    auto list = load_agent_model_assignments(target->data, target->agentname).value_or(AssignmentList{});
    if (!has_pair(list, provider, model)) return fail("Cannot set default: model is not assigned to this agent.");
    def = DefaultModelRef{provider, model};
  }
  if (auto st = save_agent_default_model(target->data, target->agentname, def); !st) return fail(st.error());
  return def;
}

Result<IvraRuntimeStatus> get_ivra_runtime_status() {
  auto data = layout::DataDir::locate(agents::kDataDirMissingLong);
  if (!data) return fail(data.error());
  return resolve_ivra_runtime_status(*data);
}

}  // namespace quillmere::providers
