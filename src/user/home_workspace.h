// The least of the Home workspace that onboarding needs: make sure a Home workspace exists in
// <home>/Quillmere and is registered, and add a persona to it as a member. The workspace module
// owns the full registry, marker and members rules; this writes the same file formats.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::user {

// The Home workspace's marker (interface form). Creates the workspace when the registry has no
// Home entry, adopting a Home marker already in <home>/Quillmere.
Result<nlohmann::ordered_json> ensure_home_workspace_sync(const std::string& username,
                                                          const std::optional<std::string>& display_name);

// True when added, false when already a member. "No {type} workspace is registered yet." when
// the registry has no workspace of that type.
Result<bool> add_member_to_workspace_by_type_sync(const std::filesystem::path& data_dir,
                                                  const std::string& workspace_type, const std::string& agentname);

// A fresh version-4 UUID in lower-case 8-4-4-4-12 form.
std::string uuid_v4_string();

}  // namespace quillmere::user
