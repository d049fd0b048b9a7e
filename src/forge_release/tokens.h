// Named forge tokens: their check at the forge (introspection), the name rules, the commands that
// add, list, star, remove and check them, the token status handed to agents, and the choice of a
// token for a release. Tokens live in git's credential file; each added one also has a display
// record (git_credentials_store). A token travels only in a request header, and only to the host
// it is filed under: a self-hosted forge's token is filed under that forge's real host.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forge_release/forge_error.h"
#include "git_credentials_store/credential_file.h"
#include "git_credentials_store/display_records.h"
#include "nlohmann/json.hpp"

namespace quillmere::forge_release {

std::uint64_t now_secs();

// {introspected: false} or {introspected: true, account, scopes, access[, expires_at]}. Never
// fails. `host` is the instance for a self-hosted token (none: the kind's public instance).
nlohmann::json introspect_token(std::string_view kind, std::string_view token,
                                const std::optional<std::string>& host = std::nullopt);

Status validate_pat_name(std::string_view name);
std::string scope_renewal_guidance(std::string_view kind);

// Where a token of `kind` is filed: the instance's host when one is named, else the kind's
// public host. gitea and forgejo have no public host: "… tokens are filed under their instance's
// host: give the host of the instance".
Result<std::string> token_host(std::string_view kind, const std::optional<std::string>& host);

struct PatAddRequest {
  std::string forge, name, token;
  std::vector<std::string> scopes;
  std::string access, account;
  std::optional<std::string> host;
  std::string expires_at;
};
// From {"forge", "name", "token", "scopes"?, "access"?, "account"?, "host"?, "expires_at"?} or the
// same values in an array: "missing field `forge`".
Result<PatAddRequest> pat_add_request_from(const nlohmann::json& value);

Result<nlohmann::json> forge_pat_add(const PatAddRequest& req);
Result<nlohmann::json> forge_pat_list(std::string_view kind);
Status forge_pat_star(std::string_view kind, std::string_view name);
Result<bool> forge_pat_remove(std::string_view kind, std::string_view name);
Result<nlohmann::json> forge_pat_introspect(std::string_view kind, std::string_view token,
                                            const std::optional<std::string>& host);
nlohmann::json forge_token_status();

// The rows of a kind: the lines filed under its public host and those whose record names it.
nlohmann::json forge_pat_rows(std::string_view kind, const std::vector<git_credentials_store::MaskedCredential>& masked,
                              const git_credentials_store::DisplayMap& records);
nlohmann::json forge_pats_status_value_from(const std::vector<git_credentials_store::MaskedCredential>& masked,
                                            const git_credentials_store::DisplayMap& records);
nlohmann::json forge_pats_status_value();

// The line whose token may go to `host` for a release of `kind`: the host's own first line, and
// for github (whose requests all go to its API host) the API host's line. Nothing else: a token
// is never sent to a host it was not filed under.
std::expected<git_credentials_store::CredentialLine, ForgeError> select_forge_token_at(const std::filesystem::path& path,
                                                                               std::string_view kind,
                                                                               std::string_view host);
// select_forge_token_at on ~/.git-credentials, noting the token's last use in its record.
std::expected<std::string, ForgeError> read_forge_token(std::string_view kind, std::string_view host);

}  // namespace quillmere::forge_release
