// Cards of the child entities of one parent entity in the entity tree under
// <data dir>/workspaces: one card per child folder with its id, label, summary and draft state.
// Only reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::user {

struct ListEntityChildrenRequest {
  std::string child_type;
  std::optional<std::string> parent_world_id;
  std::optional<std::string> parent_organization_id;
  std::optional<std::string> parent_sub_organization_id;
  std::optional<std::string> parent_team_id;
  std::optional<std::string> parent_home_username;
};

struct EntityChildCard {
  std::string id;
  std::string label;
  std::string summary;
  bool is_draft = false;
  std::optional<std::uint32_t> draft_step;
};


// The folder that holds the children; touches no file.
Result<std::filesystem::path> resolve_entity_children_dir(const layout::DataDir& data,
                                                          const ListEntityChildrenRequest& request);

Result<std::vector<EntityChildCard>> list_entity_children_in(const layout::DataDir& data,
                                                             const ListEntityChildrenRequest& request);
Result<std::vector<EntityChildCard>> list_entity_children(const ListEntityChildrenRequest& request);

}  // namespace quillmere::user
