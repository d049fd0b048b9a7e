// What the machine already holds: the Host setups of ~/.ssh/config and the [user] of
// ~/.gitconfig, turned into detected identities of the store; the program's Host block of one
// identity kept in step after a save. The home folder is HOME when set and not empty, nothing else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git_identities/store.h"
#include "layout/data_folders.h"
#include "nlohmann/json.hpp"

namespace quillmere::git_identities {

// One alias of a Host line (lower-cased, never a wildcard).
struct SshSetup {
  std::string alias;
  std::string user;
  std::optional<std::string> host_name;
  std::optional<std::string> identity_file;
  std::optional<std::string> tag;  // present for a block opened by the program's marker
  bool ours = false;
};

std::optional<std::filesystem::path> machine_home();
std::vector<SshSetup> parse_ssh_setups(std::string_view text);
// The comment (holding '@') at the end of the first line of "<key path>.pub".
std::optional<std::string> pub_comment_of(std::string_view key_path, const std::optional<std::filesystem::path>& home);
// "ssh-config read failed: {e}", "no ssh setup with the alias {alias} on this machine".
Result<SshSetup> resolve_ssh_setup_at(const std::filesystem::path& home, std::string_view alias);
// Adds detected identities for new setups, attaches aliases to identities with the same key,
// and imports or adopts ~/.gitconfig's identity; gives what it created or completed.
Result<std::vector<GitIdentity>> sync_detected_at(const layout::DataDir& data,
                                                  const std::optional<std::filesystem::path>& home);
// Keeps the identity's marked Host block in step with its alias and key; logs, never fails.
void machine_sync_identity(const std::filesystem::path& home, const std::optional<GitIdentity>& previous,
                           const GitIdentity& identity);
// The body of the machine setups command: every setup with the identity linked to it.
Result<nlohmann::ordered_json> machine_setups();

}  // namespace quillmere::git_identities
