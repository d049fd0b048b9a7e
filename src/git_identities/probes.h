// Learning who the user is on a forge from an alias of ~/.ssh/config: the forge's SSH greeting
// ("Hi <user>") gives the user name, the forge's public user API gives the display name and the
// numeric id, from which the account's no-reply address follows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "git_identities/machine.h"
#include "git_identities/store.h"
#include "layout/data_folders.h"
#include "nlohmann/json.hpp"

namespace quillmere::git_identities {

struct ProbeAccount {
  std::optional<std::string> username;
  std::optional<std::string> name;
  std::optional<std::string> email;
};
nlohmann::ordered_json to_json(const ProbeAccount& account);

using DialFn = std::function<Result<std::optional<std::string>>(const SshSetup&)>;
using FetchFn = std::function<Result<std::string>(const std::string& url)>;
using ProbeFn = std::function<Result<ProbeAccount>(const std::string& alias)>;

std::optional<std::string> parse_probe_username(std::string_view greeting);
// `ssh -T -o BatchMode=yes -o IdentitiesOnly=yes -o ConnectTimeout=6 -i <key> -l <login> <alias>`
// (login: the setup's User, else "git"); no user name without a key file. "ssh probe failed to
// spawn: {e}".
Result<std::optional<std::string>> dial_ssh_username(const SshSetup& setup);
std::optional<std::string> forge_account_api_url(std::string_view family, std::string_view host, std::string_view user);
// GET with "User-Agent: Quillmere", 6 seconds in all, at most 10 MiB of UTF-8 body.
Result<std::string> fetch_url_blocking(const std::string& url);
std::pair<std::optional<std::string>, std::optional<std::uint64_t>> parse_forge_account_body(std::string_view family,
                                                                                             std::string_view body);
std::pair<std::optional<std::string>, std::optional<std::uint64_t>> account_details_via(std::string_view family,
                                                                                        std::string_view host,
                                                                                        std::string_view user,
                                                                                        const FetchFn& fetch);

Result<ProbeAccount> probe_account_blocking_at_with(const std::filesystem::path& home, std::string_view alias,
                                                    const DialFn& dial, const FetchFn& fetch);
Result<ProbeAccount> probe_account_blocking_at(const std::filesystem::path& home, std::string_view alias);
Result<ProbeAccount> probe_account_blocking(std::string_view alias);
Result<std::optional<std::string>> probe_username_blocking_at(const std::filesystem::path& home, std::string_view alias);
Result<std::optional<std::string>> probe_username_blocking(std::string_view alias);

// Fills the user name, name and address of forge identities that lack a name or address and have
// an alias on a known forge, from the probe; probes run side by side, results are stored one at a
// time in store order. Gives the identities it completed.
Result<std::vector<GitIdentity>> complete_detected_accounts_at(const layout::DataDir& data, const ProbeFn& probe);

}  // namespace quillmere::git_identities
