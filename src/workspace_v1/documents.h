// The documents a workspace keeps for people in its marker directory: identity Markdown files in
// .quillmere/IDENTITY (ENTITY_PROFILE.md among them), the workspace picture
// .quillmere/profile_picture.<ext>, and display preferences. All plain files, replaced atomically.
//
// The identity-file commands take a folder from the interface: it must be a registered
// workspace folder, the name a plain file name, and the file must resolve inside that
// workspace's IDENTITY folder (links leading elsewhere are refused).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

Result<nlohmann::json> list_workspace_identity_files(std::string_view workspace_folder);
Result<std::string> read_workspace_identity_file(std::string_view workspace_folder, std::string_view file_name);
Status write_workspace_identity_file(std::string_view workspace_folder, std::string_view file_name,
                                     std::string_view content);

Result<nlohmann::json> v1_read_workspace_entity_profile(std::string_view workspace_id);
Status v1_save_workspace_entity_profile(std::string_view workspace_id, std::string_view md_text,
                                        const std::optional<std::string>& name);

Status v1_save_workspace_profile_picture(std::string_view workspace_id, std::string_view data_url);
Result<std::optional<std::string>> v1_get_workspace_profile_picture_data_url(std::string_view workspace_id);

Result<V1DisplayPreferences> v1_read_workspace_display_preferences(std::string_view workspace_id);
Status v1_save_workspace_display_preferences(std::string_view workspace_id, bool show_user_surname,
                                             bool show_agent_surname);

nlohmann::json to_ui_json(const V1DisplayPreferences& prefs);

}  // namespace quillmere::workspace_v1
