// The program's own git configuration, which every git child it starts reads as its global
// configuration (GIT_CONFIG_GLOBAL), so commits made there carry the identity the user made active
// rather than the machine's personal settings. The file is compiled from the identity store by
// git_identities; this module only knows where it is and what it looks like, so that the modules
// that start children (command runs, terminals, the agents' git runs) can hand it on without
// depending on the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::git_identity {

inline constexpr std::string_view kConfigGlobalVariable = "GIT_CONFIG_GLOBAL";

// <data>/git/config, or none when there is no data directory. The file need not exist.
std::optional<std::filesystem::path> managed_git_config_path();

// The environment pairs a git child gets: none without a data directory, else exactly
// GIT_CONFIG_GLOBAL with the managed configuration's path (bytes that are not UTF-8 become
// U+FFFD). Never fails; the file need not exist.
std::vector<std::pair<std::string, std::string>> git_env();

// The managed configuration's text: a [user] section with `name` and `email` (written exactly as
// given) only when `include_user` is set, then the default branch and pull settings, then, when
// a credential file is given, a [credential] section whose helpers hand git the tokens stored
// there (the OS keyring's helper first where git has it), so the program's git children can push
// over HTTPS. Every line ends with a line feed; keys are indented with one tab.
std::string render_managed_config_opts(std::string_view name, std::string_view email, bool include_user,
                                       const std::optional<std::filesystem::path>& credential_file = std::nullopt,
                                       bool keyring_helper = false);

// Whether git has the OS keyring's credential helper (git-credential-libsecret) beside its own
// programs or on the search path.
bool keyring_helper_installed();

// The first name and e-mail address of the [user] sections of a git configuration text. Comments
// (# and ;) end a value, surrounding quotes are dropped, includes are not followed. Never fails.
struct ParsedGitIdentity {
  std::optional<std::string> name;
  std::optional<std::string> email;
};
ParsedGitIdentity parse_git_identity(std::string_view text);

}  // namespace quillmere::git_identity
