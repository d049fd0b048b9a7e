// The two identity blocks of an agent's prompt, read fresh at every call:
// - the core identity block: the agent's identity, personality and boundaries documents (each
//   its text alone), then every lore file of IDENTITY/LORE under "## LORE: {stem}";
// - the effective relationships block: the user's bond file for the agent under
//   "## [SCOPE: USER_AGENT_OVERRIDE]", then the agent's bond files under "## [BOND: {target}]".
// Each comes with a record of every file that fed it. Both only read, from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "utils/api_response.h"
#include "utils/result.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

struct CoreIdentity {
  std::string block;
  utils::Json sources = utils::Json::array();  // {applied, file_slug, path}
  std::vector<std::string> warnings;
};

struct BlockError {
  std::string code;  // "VALIDATION_ERROR" or "INTERNAL"
  std::string message;
  utils::Json details;
};

std::expected<CoreIdentity, BlockError> collect_bootstrap_core_identity(const layout::DataDir& data, std::string_view agent);

// "lore/<stem>" for each lore file, in byte order of the stems; no file is opened.
std::vector<std::string> list_agent_lore_slugs(const layout::DataDir& data, std::string_view agent);

// The trimmed text of one core document or lore file; none when refused, missing, unreadable or blank.
std::optional<std::string> read_identity_fiche_md(const layout::DataDir& data, std::string_view agent,
                                                  std::string_view file_slug);

struct Relationships {
  std::string block;
  utils::Json sources = utils::Json::array();  // {applied, path, scope, target?}
};

// <data>/user/USER/BONDS/<agent id with '/' as '_'>.md
fs::path user_bond_path_for(const layout::DataDir& data, std::string_view agent);

// Fails with the read's error text when an existing bond file cannot be read.
Result<Relationships> collect_effective_relationships_md(const layout::DataDir& data, std::string_view agent);

}  // namespace quillmere::identity
