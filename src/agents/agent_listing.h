// The agent list, agent creation from the template folder agents/_base, and the composer's model
// labels.
//
// list_agents: one card per folder of the agents root that holds config.json (links and the
//   non-agent names skipped), texts from config.json when they are strings (an unreadable or
//   broken file gives nulls and show_in_hub_menu true), the number of workspace entities that
//   name the agent, sorted by agentname (bytes).
// create_agent: trims the name, checks the name rule and refuses the reserved folder names of the
//   agents root (templates, system), copies the template, creates the canonical
//   folders, personalises config.json and .meta/assets_index.json, writes the default bindings.
//   Errors: the invalid-name text, "Base structure not found: {path}", the translated
//   "errors.workspace.agent_exists", the copy's error text.
// list_composer_runtime_options: QUILLMERE_COMPOSER_MODELS / QUILLMERE_COMPOSER_DEFAULT_MODEL or
//   the built-in labels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agents/config_records.h"
#include "layout/data_folders.h"
#include "codec/record.h"
#include "utils/result.h"

namespace quillmere::agents {

struct AgentCardSummary {
  std::string agentname;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> agent_kind;
  std::optional<std::string> custom_label;
  std::optional<std::string> profile_description;
  std::string agent_home_path;
  std::uint32_t workspace_count = 0;
  bool show_in_hub_menu = true;
};

struct CreatedAgentSummary {
  std::string agentname;
  std::string agent_home_path;
};

struct ComposerRuntimeOptions {
  std::vector<std::string> models;
  std::string default_model;
};

std::map<std::string, std::uint32_t> compute_workspace_agent_counts(const layout::DataDir& data);

Result<std::vector<AgentCardSummary>> list_agents();
Result<CreatedAgentSummary> create_agent(const CreateAgentInput& input);
ComposerRuntimeOptions list_composer_runtime_options();

}  // namespace quillmere::agents

namespace quillmere::codec {

template <>
struct RecordTraits<agents::AgentCardSummary> {
  using T = agents::AgentCardSummary;
  static constexpr std::string_view name = "AgentCardSummary";
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname),
      field("username", &T::username).optional(),
      field("display_name", &T::display_name).optional(),
      field("agent_kind", &T::agent_kind).optional(),
      field("custom_label", &T::custom_label).optional(),
      field("profile_description", &T::profile_description).optional(),
      field("agent_home_path", &T::agent_home_path),
      field("workspace_count", &T::workspace_count),
      field("show_in_hub_menu", &T::show_in_hub_menu),
  };
};

template <>
struct RecordTraits<agents::CreatedAgentSummary> {
  using T = agents::CreatedAgentSummary;
  static constexpr std::string_view name = "CreatedAgentSummary";
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname),
      field("agent_home_path", &T::agent_home_path),
  };
};

template <>
struct RecordTraits<agents::ComposerRuntimeOptions> {
  using T = agents::ComposerRuntimeOptions;
  static constexpr std::string_view name = "ComposerRuntimeOptions";
  static constexpr auto fields = std::tuple{
      field("models", &T::models),
      field("default_model", &T::default_model),
  };
};

}  // namespace quillmere::codec
