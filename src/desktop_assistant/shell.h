// The desktop assistant's command runs: one `sh -c` command of an agent, with the user's own
// permissions and outside any sandbox, started through the command-run service (shell/run.h)
// only when the user switched shell access on for the agent and approved this exact command
// line, with its environment, on its card.
//
// What the approval covers is what runs: standard input is /dev/null, variables that change which
// program runs or what a shell reads before the command (PATH, the loader's LD_* variables,
// BASH_ENV and the like) are refused, every other variable is part of the approved text, and a
// run without a "timeout_s" gets a budget of kDefaultTimeoutSeconds.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/run.h"
#include "utils/api_response.h"
#include "utils/result.h"

namespace quillmere::desktop_assistant {

inline constexpr std::string_view kShellDisabled =
    "Shell access is not enabled for this agent — the user can turn it on in the Desktop Assistant plugin settings "
    "(every command stays approval-gated even then).";
inline constexpr std::uint64_t kDefaultTimeoutSeconds = 120;

// The variable may not be set by an agent's command run.
bool env_name_refused(std::string_view name);

// "sha256:" and the hex SHA-256 the approval card signs: the trimmed command line alone when no
// variable is added (the same token as the editor's unconfined shell), else the command line and
// each "NAME=value" in name order, separated by NUL bytes.
std::string run_approval_token(std::string_view command, const std::optional<std::map<std::string, std::string>>& env);

// Starts the run (nothing starts on a refusal).
Result<shell::RunSession> start_run(const nlohmann::json& params, bool shell_enabled, const std::string& agent_id,
                                    const std::optional<utils::ApprovalProof>& approval);
// start_run, then the run to its end: the service's result record.
Result<nlohmann::json> run_command(const nlohmann::json& params, bool shell_enabled, const std::string& agent_id,
                                   const std::optional<utils::ApprovalProof>& approval);
// The UI's stop of a run: allowed when the desktop assistant's or the editor's shell switch is on.
Result<nlohmann::json> stop_command_impl(const std::string& run_id, const std::string& agent_id, bool allowed);

}  // namespace quillmere::desktop_assistant
