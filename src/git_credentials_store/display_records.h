// The display records of stored tokens, <data>/git/pat_display.json: what each token is (forge,
// name, account, access, scopes, times) without the token itself, keyed "host|user name" to the
// credential line it describes. Plain JSON, rewritten whole through a temporary file and a rename.
// Also the mapping between forge kinds and the hosts their tokens are filed under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git_credentials_store/credential_file.h"
#include "layout/data_folders.h"
#include "nlohmann/json.hpp"

namespace quillmere::git_credentials_store {

struct PatDisplayEntry {
  std::string forge;
  std::string name;
  std::string account;
  std::string access;
  std::vector<std::string> scopes;
  std::uint64_t created_at = 0;
  std::uint64_t last_used_at = 0;
  std::uint64_t verified_at = 0;
  // When the forge says the token expires, as the forge wrote it (a date, or a date and time);
  // empty when it never does or is not known. Written only when known.
  std::string expires_at;
};
nlohmann::ordered_json to_json(const PatDisplayEntry& entry);
// An object (absent members take their defaults, others are ignored) or an array in member order.
std::optional<PatDisplayEntry> display_entry_from_json(const nlohmann::json& value);

using DisplayMap = std::map<std::string, PatDisplayEntry>;
nlohmann::ordered_json to_json(const DisplayMap& map);

struct CredentialsView {
  std::vector<MaskedCredential> credentials;
  DisplayMap display;
};
nlohmann::ordered_json to_json(const CredentialsView& view);

std::string display_key(std::string_view host, std::string_view username);

// The data directory: "QuillmereData directory not found".
Result<layout::DataDir> data_base();
std::filesystem::path display_cache_path(const layout::DataDir& data);
// Missing, unreadable or invalid: an empty map.
DisplayMap load_display_cache_at(const layout::DataDir& data);
Result<DisplayMap> load_display_cache();
Status save_display_cache_at(const layout::DataDir& data, const DisplayMap& map);
Status save_display_cache(const DisplayMap& map);

// The forge's public host for codeberg, github (its API host) and gitlab, else the text itself.
std::string host_for_forge(std::string_view forge);
// The forge kind of a host (trimmed, any case); every unknown host is "gitea".
std::string forge_for_host(std::string_view host);
std::uint64_t now_secs_for_display();

}  // namespace quillmere::git_credentials_store
