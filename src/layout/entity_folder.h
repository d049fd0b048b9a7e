// Folders and profiles of workspace entities (worlds, organizations, sub-organizations, teams,
// projects) under <data>/workspaces.
//
// Every identifier is validated with the agent-name rule before it becomes a path component, so
// an entity reference can never name a folder outside its place in the tree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "utils/result.h"

namespace quillmere::layout {

enum class WorkspaceEntityKind { World, Organization, SubOrganization, Team, Project };

struct WorkspaceEntityRef {
  std::optional<std::string> world_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> sub_organization_id;
  std::optional<std::string> team_id;
  std::optional<std::string> project_id;
  std::optional<std::string> home_username;
  std::optional<std::string> parent_team_id;
  WorkspaceEntityKind kind = WorkspaceEntityKind::World;
};

// The trimmed id; "{field} is required." when absent or blank, "{field} contains invalid
// characters." when it breaks the agent-name rule.
Result<std::string> clean_workspace_id(std::optional<std::string_view> value, std::string_view field);

// The entity's folder under <data>/workspaces; pure path arithmetic.
Result<std::filesystem::path> workspace_entity_folder_path(const std::filesystem::path& data,
                                                           const WorkspaceEntityRef& entity);

// "# <label>\n\n" followed by the default description sentence, without a final line feed.
std::string default_workspace_entity_profile_md(std::string_view label);

// (label, profile text) of the entity. Creates the folder and, when missing, the default
// profile (sealed while the vault is unlocked). The label comes from metadata.json, else the
// humanized fallback label.
Result<std::pair<std::string, std::string>> load_workspace_entity_profile(const std::filesystem::path& data,
                                                                          const WorkspaceEntityRef& entity,
                                                                          std::string_view fallback_label);

}  // namespace quillmere::layout
