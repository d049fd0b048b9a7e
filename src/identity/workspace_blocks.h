// What an agent's prompt says about the workspace it works in: the workspace's name and entity
// profile, its parent workspaces, the agent's file access and the other members', the other
// workspaces it may reach from the chat, and its job description there. None of these fails: a
// missing or unreadable record gives less text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

struct HierarchyLink {
  std::string workspace_id;
  std::string name;
  std::string profile_block;
};

// "## ENTITY_PROFILE\n{text}" from <folder>/.quillmere/IDENTITY/ENTITY_PROFILE.md (plain text).
std::string load_entity_profile_block_v1(const fs::path& folder);
std::string load_workspace_entity_profile_for_prompt_v1(const fs::path& folder, std::string_view fallback_name);
// The ancestors, nearest first: at most ten workspaces are visited, cycles are cut.
std::vector<HierarchyLink> build_hierarchy_chain_v1(const layout::DataDir& data, std::string_view workspace_id);
std::string build_permissions_section_v1(const fs::path& folder, std::string_view agent);
std::string collect_accessible_workspaces_md(const layout::DataDir& data, std::string_view agent,
                                             std::optional<std::string_view> active_workspace_id);

struct WorkspaceFicheText {
  std::string label;  // "JOB_DESCRIPTION"
  std::string text;
};
WorkspaceFicheText load_workspace_fiche_for_agent(const fs::path& folder, std::string_view agent);

}  // namespace quillmere::identity
