// A shell-run request as the agents' run tools send it: one JSON object turned into a
// RunRequest with the same keys, bounds and error texts for every caller, and the .ssh hint of
// the unconfined shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::shell {

struct RunRequest {
  std::string command;  // trimmed, never empty
  std::optional<std::string> cwd;
  std::optional<std::string> workspace_root;
  std::optional<std::chrono::seconds> timeout;  // 1..300
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::uint64_t> head_lines;
  std::optional<std::uint64_t> tail_lines;
};

inline constexpr std::uint64_t kMaxTimeoutSeconds = 300;

// Keys of another JSON type than expected are ignored, except `command` (required) and `env`
// (an object of strings, or null). Shaped mode also insists that a given cwd is a directory.
Result<RunRequest> parse_params_shaped(const nlohmann::json& params, bool shaped);
inline Result<RunRequest> parse_params(const nlohmann::json& params) { return parse_params_shaped(params, true); }
inline Result<RunRequest> parse_params_lenient(const nlohmann::json& params) {
  return parse_params_shaped(params, false);
}

// Whether some token of the command line (split at white space and at "&'(),;<>|), or the part of
// a token after its first '=', names an .ssh folder: ~/.ssh, $HOME/.ssh, ${HOME}/.ssh,
// /home/<user>/.ssh or /root/.ssh, followed by anything but a word character. This is a text
// filter and only a hint: a command can always spell the path another way ($HOME/'.ssh', cd ~
// first), so the unconfined shell's real guard is the user's approval of the exact command.
//
// The approval card says the same, beside the command it asks to run.
bool argv_references_ssh_dir(std::string_view command);
bool token_references_ssh_dir(std::string_view token);
bool home_segment_is_ssh(std::string_view rest);
std::string ssh_dir_refusal(std::string_view command);

// What a run with the user's full permissions takes from an agent, and what the user's approval
// of it covers.
//
// A variable that decides which program runs, which code the loader or the shell pulls in
// before the command, or how the shell reads the command line (PATH, LD_*, BASH_ENV, IFS and the
// like) is refused: the approval of `git --version` must not run another git. Every other
// variable is part of the approved text.
bool env_name_refused(std::string_view name);
// The refusal of the first refused variable of `env` (in name order), or none.
std::optional<std::string> refused_env(const std::optional<std::map<std::string, std::string>>& env);

// "sha256:" and the lower-case hex SHA-256 of what the approval card showed: the trimmed command
// line; then, for each variable the agent adds, in name order, a NUL byte and "NAME=value"; then,
// when the agent names a working folder, two NUL bytes and that folder as it was given
// (trimmed). A plain command line without either gives the digest of the line alone.
std::string run_approval_token(std::string_view command, const std::optional<std::map<std::string, std::string>>& env,
                               const std::optional<std::string>& folder = std::nullopt);

}  // namespace quillmere::shell
