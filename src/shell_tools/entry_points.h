// The editor's two command-run tools as far as their start: the request read from the tool's
// parameters, its working folder resolved inside the bound workspace, the toolchain variables
// merged in, and the run started confined to the session's sandbox (shell_run) or unconfined
// (shell_run_privileged).
//
// The unconfined run starts only with the user's approval of its exact command line, the
// variables the agent adds and the working folder it names: the call's approval proof (given by
// the approval card, never by the agent's parameters) must be valid and its token must be
// shell::run_approval_token of those three. Variables that change which program runs (PATH,
// LD_* and the like, shell::env_name_refused) are refused before any approval. The .ssh refusal
// is a text filter, a hint for the agent; the approval is the guard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/value.h"
#include "security/whitelist.h"
#include "shell/run.h"
#include "utils/api_response.h"

namespace quillmere::shell_tools {

inline constexpr std::string_view kShellOff =
    "Shell access is turned OFF for this agent — the user can turn it back on in the ThimraEditor plugin settings "
    "(the Shell view; every command stays approval-gated even then).";
inline constexpr std::string_view kNoExecutor =
    "No bound workspace sandbox for this session (NoExecutor) — the shell is part of the sandboxed surface. Re-bind "
    "the workspace or relaunch the chat, then retry.";

// "sha256:" and the lower-case hex SHA-256 of the command line as the card showed it (trimmed):
// the token of a run that adds no variable and names no folder.
std::string approval_token_for(std::string_view command);

// The confined run of a bound session: `program` (this very program when empty) confines it,
// and the run ends when the session's binding does.
Result<shell::RunSession> shell_start_run(const codec::Value& parameters, bool shell_enabled, const std::string& agent_id,
                                          const std::optional<security::Whitelist>& whitelist,
                                          const std::string& session_id = {},
                                          const std::filesystem::path& program = {});
Result<shell::RunSession> shell_start_run_privileged(const codec::Value& parameters, bool shell_enabled,
                                                     const std::string& agent_id,
                                                     const std::optional<utils::ApprovalProof>& approval);

}  // namespace quillmere::shell_tools
