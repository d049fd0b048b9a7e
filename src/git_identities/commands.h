// The page's git identity commands, the identity icons, the identity summary the editor plugin
// hands to agents, and the start-up bootstrap. Every command that changed the store regenerates
// the managed git configuration and tells every window (git-identity-changed).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "base/result.h"
#include "git_identities/store.h"
#include "layout/data_folders.h"
#include "nlohmann/json.hpp"

namespace quillmere::git_identities {

Result<GitIdentity> save_identity(GitIdentity identity);
Result<std::vector<GitIdentity>> remove_identity(const std::string& id, const std::optional<std::string>& machine_mode);
// The machine sync, then the account completion of the forge identities it left without a name or
// address.
Result<std::vector<GitIdentity>> sync_detected();

// "preset:<slug>" or a picture path (png, jpg, jpeg, webp, svg; at most 512 KiB) copied to
// <data>/git/icons/<id>.<ext>.
Result<GitIdentity> set_icon_at(const layout::DataDir& base, const std::string& id, const std::string& source);
Result<std::string> validate_icon_source(const std::filesystem::path& path);

// {"identities": [...]} with each identity's summary keys in ascending order.
nlohmann::json git_identities_sight_at(const layout::DataDir& base);
Result<nlohmann::json> git_identities_sight_value();

void emit_git_identity_changed(const app::AppHandlePtr& app);

// Start-up: the legacy migration, the machine sync, the managed configuration's regeneration.
// Logs its outcome; never fails.
void bootstrap();

void register_commands(app::CommandTable& table);

}  // namespace quillmere::git_identities
