// The page's commands of forge tokens, git's credentials and releases.
#pragma once

#include <optional>
#include <string>

#include "app/command_table.h"
#include "base/result.h"
#include "git_credentials_store/display_records.h"
#include "nlohmann/json.hpp"

namespace quillmere::forge_release {

// The credential commands' work, by host and user name (errors as the commands give them).
Result<git_credentials_store::CredentialsView> credentials_view();
Result<git_credentials_store::MaskedCredential> credentials_add(const std::string& host, const std::string& username,
                                                                const std::string& token);
Result<nlohmann::ordered_json> credentials_verify(const std::string& host, const std::string& username);

void register_commands(app::CommandTable& table);

}  // namespace quillmere::forge_release
