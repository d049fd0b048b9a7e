// The SSH assistant the page (and an approved SSH setup card) calls: key generation, the Host block
// of an alias, and a host test. The private key is never returned or shown. Blocks written here
// carry the program's marker with the key's label as tag, so the marked-block operations see them
// as the program's own; like every rewrite of ~/.ssh/config they go through a temporary file and a
// rename, and through a symbolic link to its target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "base/result.h"
#include "codec/record.h"
#include "nlohmann/json.hpp"

namespace quillmere::ssh_identity {

struct SshAssistTestRequest {
  std::string host;
  std::optional<std::uint64_t> timeout_secs;
};

struct SshAssistKeygenRequest {
  std::string label;
  std::optional<std::string> comment;
  std::optional<std::string> alias;
  std::optional<std::string> host;
  // Protects the private key; absent or empty leaves it unprotected (the forge probes, which
  // never ask for one, then work with it).
  std::optional<std::string> passphrase;
};

struct SshAssistShowBlockRequest {
  std::string alias;
};

enum class SshTestVerdict { kConnected, kKeyRejected, kRefused, kError };
std::string_view as_str(SshTestVerdict verdict);
std::string_view detail(SshTestVerdict verdict);

inline constexpr std::string_view kInstructions =
    "Paste the public key on your forge \u2014 Codeberg/GitHub: Account \u2192 Settings \u2192 SSH / SSH and GPG keys "
    "\u2192 New key. GitLab: Preferences \u2192 SSH Keys. Then run the test.";

// Lower-case ASCII letters and digits; every run of other characters one dash, none at the ends.
std::string sanitize_label(std::string_view label);
bool config_has_block(std::string_view config, std::string_view label);
std::string render_host_block(std::string_view label, std::string_view alias, std::string_view host);
std::optional<std::string> extract_host_block(std::string_view config, std::string_view alias);
SshTestVerdict map_test_verdict(std::optional<int> code, std::string_view err, std::string_view out);

// Generates <folder>/id_ed25519_quillmere_<label> and its .pub; gives the public key.
Result<std::string> keygen_at(const std::filesystem::path& folder, std::string_view label, std::string_view comment,
                              std::string_view passphrase);
// Appends the block unless one with this label's marker exists (false then).
Result<bool> append_host_block_at(const std::filesystem::path& config, std::string_view label, std::string_view alias,
                                  std::string_view host);

struct SshTestOutcome {
  SshTestVerdict verdict;
  std::string detail;
  // The host key the server presented ("ssh-ed25519 SHA256:..."), to compare with the one the
  // forge publishes; none when the connection never got that far.
  std::optional<std::string> host_key;
};
Result<SshTestOutcome> ssh_test_at(std::string_view host, std::uint64_t seconds);

Result<nlohmann::ordered_json> ssh_assist_keygen(const SshAssistKeygenRequest& req);
Result<nlohmann::ordered_json> ssh_assist_test(const SshAssistTestRequest& req);
nlohmann::ordered_json ssh_assist_show_block(const SshAssistShowBlockRequest& req);

void register_commands(app::CommandTable& table);

}  // namespace quillmere::ssh_identity

namespace quillmere::codec {
template <>
struct RecordTraits<ssh_identity::SshAssistTestRequest> {
  using T = ssh_identity::SshAssistTestRequest;
  static constexpr std::string_view name = "SshAssistTestRequest";
  static constexpr auto fields = std::tuple{field("host", &T::host), field("timeout_secs", &T::timeout_secs).optional()};
};
template <>
struct RecordTraits<ssh_identity::SshAssistKeygenRequest> {
  using T = ssh_identity::SshAssistKeygenRequest;
  static constexpr std::string_view name = "SshAssistKeygenRequest";
  static constexpr auto fields = std::tuple{
      field("label", &T::label),          field("comment", &T::comment).optional(),
      field("alias", &T::alias).optional(), field("host", &T::host).optional(),
      field("passphrase", &T::passphrase).optional(),
  };
};
template <>
struct RecordTraits<ssh_identity::SshAssistShowBlockRequest> {
  using T = ssh_identity::SshAssistShowBlockRequest;
  static constexpr std::string_view name = "SshAssistShowBlockRequest";
  static constexpr auto fields = std::tuple{field("alias", &T::alias)};
};
}  // namespace quillmere::codec
