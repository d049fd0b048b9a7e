// The bridge token: the secret that the mail add-on proves in its hello. The program makes it
// once per install, keeps it in the data directory (owner-only, never logged) and stamps it into
// the add-on's script when it provisions the add-on, so no other local process can take the link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "layout/data_folders.h"

namespace quillmere::mail_bridge {

// The placeholder in the bundled add-on script that provisioning replaces with the token.
inline constexpr std::string_view kTokenPlaceholder = "__QM_MAIL_BRIDGE_TOKEN__";
// And the one it replaces with the bridge's port.
inline constexpr std::string_view kPortPlaceholder = "__QM_MAIL_BRIDGE_PORT__";

// <data>/thunderbird/bridge_token.
std::filesystem::path token_path(const layout::DataDir& data);

// Reads the token, or makes one (64 hex digits from the system's random source) and stores it
// with mode 0600. None when it can be neither read nor stored: the bridge then links nobody.
std::optional<std::string> load_or_create_token(const layout::DataDir& data);

// The token of the data directory in force; none without one.
std::optional<std::string> current_token();

// Equal texts, compared in time that does not depend on where they differ.
bool token_matches(std::string_view expected, std::string_view given);

}  // namespace quillmere::mail_bridge
