// Bond files: Markdown texts about one relationship, stored sealed like the rest of the user's
// and the agents' personal files.
//   user bond      user/USER/BONDS/<agent>.md                 the user's text about an agent
//   agent bond     agents/<agent>/IDENTITY/BONDS/<target>.md  an agent's text about another party
//   bond override  user/USER/BONDS/<agent>/<IDENTITY|PERSONALITY|BOUNDARIES>.md
// A sharing file "<id>_sharing.json" beside a bond is never written here, only removed with it.
// Identifiers are one plain path component (letters, digits, '-', '_'), checked before use.
// The bonds about a deleted agent are purged by the agent deletion (agents/agent_deletion.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "codec/record.h"
#include "utils/api_response.h"
#include "utils/result.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

Result<std::string> validate_bond_id(std::string_view value, std::string_view label);
// One of "IDENTITY.md", "PERSONALITY.md", "BOUNDARIES.md" (trimmed, exact case).
Result<std::string> validate_personal_file_name(std::string_view value);

fs::path user_identity_dir(const layout::DataDir& data);  // <data>/user/USER
fs::path user_bonds_dir(const layout::DataDir& data);     // <data>/user/USER/BONDS
fs::path agent_bonds_dir(const layout::DataDir& data, std::string_view agent);

// The file's text (invalid UTF-8 replaced, not trimmed); empty when missing.
Result<std::string> read_md_or_empty(const fs::path& path);
utils::IdentityMdRead identity_md_read(std::string text);
// The text with the save's Unix time and "desktop-ui".
Result<utils::IdentityMdRead> identity_md_read_saved(std::string text);
// Writes the text sealed; "Failed to write {path}: {e}".
Status write_md(const fs::path& path, std::string_view text);

std::optional<std::string> resolve_agent_display_name(const layout::DataDir& data, std::string_view agent);

struct BondEntry {
  std::string target;
  bool has_content = false;
  std::optional<std::string> display_name;
};
struct BondListResult {
  std::vector<BondEntry> bonds;
};

struct UserBondRequest {
  std::string agentname;
};
struct SaveUserBondRequest {
  std::string agentname;
  std::string md_text;
};
struct AgentBondRequest {
  std::string agentname;
  std::string target;
};
struct SaveAgentBondRequest {
  std::string agentname;
  std::string target;
  std::string md_text;
};
struct BondOverrideRequest {
  std::string agentname;
  std::string file_name;
};
struct SaveBondOverrideRequest {
  std::string agentname;
  std::string file_name;
  std::string md_text;
};

Result<utils::IdentityMdRead> read_user_bond(const UserBondRequest& req);
Result<utils::IdentityMdRead> save_user_bond(const SaveUserBondRequest& req);
Result<BondListResult> list_user_bonds();
Status delete_user_bond(const UserBondRequest& req);
Result<utils::IdentityMdRead> read_agent_bond(const AgentBondRequest& req);
Result<utils::IdentityMdRead> save_agent_bond(const SaveAgentBondRequest& req);
Result<BondListResult> list_agent_bonds(std::string_view agentname);
Status delete_agent_bond(const AgentBondRequest& req);
Result<utils::IdentityMdRead> read_bond_override(const BondOverrideRequest& req);
Result<utils::IdentityMdRead> save_bond_override(const SaveBondOverrideRequest& req);

BondListResult list_bonds_in(const layout::DataDir& data, const fs::path& folder);

}  // namespace quillmere::identity

namespace quillmere::codec {

#define QM_BOND_RECORD(Type, ...)                                  \
  template <>                                                      \
  struct RecordTraits<identity::Type> {                            \
    using R = identity::Type;                                      \
    static constexpr std::string_view name = #Type;                \
    static constexpr auto fields = std::tuple{__VA_ARGS__};        \
  };
QM_BOND_RECORD(UserBondRequest, field("agentname", &R::agentname))
QM_BOND_RECORD(SaveUserBondRequest, field("agentname", &R::agentname), field("md_text", &R::md_text))
QM_BOND_RECORD(AgentBondRequest, field("agentname", &R::agentname), field("target", &R::target))
QM_BOND_RECORD(SaveAgentBondRequest, field("agentname", &R::agentname), field("target", &R::target),
               field("md_text", &R::md_text))
QM_BOND_RECORD(BondOverrideRequest, field("agentname", &R::agentname), field("file_name", &R::file_name))
QM_BOND_RECORD(SaveBondOverrideRequest, field("agentname", &R::agentname), field("file_name", &R::file_name),
               field("md_text", &R::md_text))
QM_BOND_RECORD(BondEntry, field("target", &R::target), field("has_content", &R::has_content),
               field("display_name", &R::display_name))
QM_BOND_RECORD(BondListResult, field("bonds", &R::bonds))
#undef QM_BOND_RECORD

}  // namespace quillmere::codec
