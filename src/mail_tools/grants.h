// The mail accounts the user granted an agent, each at a tier (read < write < full), read from
// the agent's mail plugin binding in agents/<agent>/plugin_bindings.json:
//   {"plugin_id":"thunderbird","enabled":true,"config":{"accounts":{"a1":"full","a2":{"tier":"read"}}}}
// Only enabled mail bindings count; a later binding wins for the same account. Also who else holds
// each account (sharing) and the agent's focused account.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::mail_tools {

namespace fs = std::filesystem;

enum class Tier { kRead = 1, kWrite = 2, kFull = 3 };
std::optional<Tier> parse_tier(std::string_view text);  // exactly "read", "write", "full"
std::string_view tier_text(Tier tier);
inline bool covers(Tier granted, Tier needed) { return static_cast<int>(granted) >= static_cast<int>(needed); }

class Grants {
 public:
  std::map<std::string, Tier> accounts;
  std::optional<Tier> tier_of(std::string_view account) const;
  bool empty() const { return accounts.empty(); }
  // The granted tier when it covers `needed`, else the refusal the agent reads.
  Result<Tier> require(std::string_view account, Tier needed) const;
};

// Never fails: a missing or malformed file gives fewer grants.
Grants load_grants(const layout::DataDir& data, std::string_view agent);

// Account id -> agents (folder names under agents/) whose enabled mail binding lists it.
std::map<std::string, std::vector<std::string>> compute_sharing(const layout::DataDir& data);
// The first mail binding's (enabled or not) non-empty config.focused_account.
std::optional<std::string> focused_account(const layout::DataDir& data, std::string_view agent);

}  // namespace quillmere::mail_tools
