// git's credential-store file, ~/.git-credentials: one "https://user:token@host/" line per
// credential, the first line of a host being the one git uses for it. Lines are read and written
// as git does it: the user name and the token percent-encoded (the host too where it holds
// characters a URL cannot carry), decoded on reading, so what git reads back is what was stored.
// A line of an older form without a user name ("https://token@host/") still reads as a token;
// such a credential is now written "https://:token@host/", which git reads as an empty user
// name and the token as its password.
//
// The file is rewritten whole through a temporary file and a rename, owner-only (0600), under a
// lock of this process, so a crash leaves the old file or the new one and two commands at once
// never lose each other's change. A file that exists but cannot be read is never rewritten (that
// would drop every line git had). Nothing here logs, and no token leaves except inside a
// CredentialLine handed to a caller of this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "nlohmann/json.hpp"

namespace quillmere::git_credentials_store {

struct CredentialLine {
  std::string host;  // may carry ":port"; no scheme, no path
  std::string username;  // may be empty
  std::string token;     // never empty
  bool operator==(const CredentialLine&) const = default;
};

struct MaskedCredential {
  std::string host;
  std::string username;
  std::string masked_hint;
};
nlohmann::ordered_json to_json(const MaskedCredential& masked);

// The credentials in file order, and every other line kept exactly as read.
struct Reading {
  std::vector<CredentialLine> credentials;
  std::vector<std::string> others;
};

// ~/.git-credentials from HOME alone: "git credentials: HOME is not set".
Result<std::filesystem::path> credentials_path();

Reading parse_credentials(std::string_view text);
std::string render_credentials(const std::vector<CredentialLine>& credentials, const std::vector<std::string>& others);
// A missing or unreadable file reads as empty.
Reading read_file_lines(const std::filesystem::path& path);
// "git credentials: mkdir failed: {e}", "git credentials: write failed: {e}".
Status write_file_lines(const std::filesystem::path& path, const std::vector<CredentialLine>& credentials,
                        const std::vector<std::string>& others);

// Replaces the token of the first line of that host and user name in place, else appends a line
// after the last credential (so a host's default stays its default).
Status upsert_at(const std::filesystem::path& path, std::string_view host, std::string_view username,
                 std::string_view token);
Status upsert(std::string_view host, std::string_view username, std::string_view token);
// Removes every line of the pair; false (and no rewrite) when there is none.
Result<bool> remove_at(const std::filesystem::path& path, std::string_view host, std::string_view username);
Result<bool> remove(std::string_view host, std::string_view username);
std::optional<CredentialLine> find_at(const std::filesystem::path& path, std::string_view host,
                                      std::string_view username);
// Moves the pair's line just before the first other line of its host (to the front when it has
// none); false (and no rewrite) when there is no such line.
Result<bool> make_default_at(const std::filesystem::path& path, std::string_view host, std::string_view username);
Result<bool> make_default(std::string_view host, std::string_view username);
std::optional<CredentialLine> default_for_host_at(const std::filesystem::path& path, std::string_view host);
Result<std::optional<CredentialLine>> default_for_host(std::string_view host);
std::vector<MaskedCredential> masked_view_at(const std::filesystem::path& path);
Result<std::vector<MaskedCredential>> masked_view();

// Four bullets alone for 6 characters or fewer, else the first 3, four bullets, the last 3
// (counted in characters, never cut inside one).
std::string mask_credential(std::string_view token);

// What git's URL coding gives: `percent_encode` keeps letters, digits and "-._~" (and, with
// `url_chars`, the characters a URL may carry unescaped); `percent_decode` turns every "%XX" back.
std::string percent_encode(std::string_view text, bool url_chars = false);
std::string percent_decode(std::string_view text);

}  // namespace quillmere::git_credentials_store
