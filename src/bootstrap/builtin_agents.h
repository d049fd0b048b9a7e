// The built-in agents: the personas Ivra and Veska and the shared agent base folder `_base`,
// shipped under <resource root>/resources/agents and brought up to the shipped versions in the
// data directory at every start. Nothing is returned: every problem is logged under the target
// `quillmere_engine::bootstrap`, and the work goes on with the next item.
//
// A persona's state is its marker `.meta/.version` (the bundle version and a newline): no folder
// means a first install, a different version an upgrade (its sync files copied over, init files
// only where missing), the same version only a normalisation of its config.json.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "layout/data_folders.h"

namespace quillmere::bootstrap {

struct SystemAgentBundle {
  std::string_view id;
  std::span<const std::string_view> sync_files;  // copied over the installed copy
  std::span<const std::string_view> init_files;  // copied only where no installed copy exists
  std::string_view version;
  std::optional<std::string_view> gender;        // filled into config.json when the key is missing
};

// The two personas in processing order: ivra 0.12.0, veska 1.5.0.
std::span<const SystemAgentBundle> system_agent_bundles();

// Sweeps retired identity files, then installs, upgrades or normalises each persona.
void ensure_system_agents(const layout::DataDir& data_dir, const std::filesystem::path& resource_root);

// Removes the legacy template entries of <data>/agents and replaces <data>/agents/_base with the
// shipped base, when one is shipped.
void ensure_agent_base(const layout::DataDir& data_dir, const std::filesystem::path& resource_root);

void ensure_one_system_agent(const layout::DataDir& data_dir, const std::filesystem::path& resource_root,
                             const SystemAgentBundle& bundle);

// Forces `agentname` = id and `role` = "system", fills `gender` and `no_ai_consciousness` (true)
// when missing; rewrites config.json (pretty, keys sorted) only when something changed.
void normalize_agent_config(const std::filesystem::path& agent_dir, std::string_view id,
                            std::optional<std::string_view> gender);

// Removes IDENTITY/CURRICULUM.md and IDENTITY/RELATIONSHIPS.md from every folder under
// <data>/agents.
void sweep_retired_identity_files(const layout::DataDir& data_dir);

}  // namespace quillmere::bootstrap
