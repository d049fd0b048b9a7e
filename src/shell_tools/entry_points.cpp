/*
 * Turns a tool call's parameters into a started run. Both starters check their gates first, let
 * prepare parse the request, resolve its folder and merge the toolchain variables, and then hand
 * it to shell::start_run. The confined one passes a Confinement built from the session's
 * whitelist; the privileged one passes none and instead demands an approval whose token matches
 * what the agent asked. Each refusal returns before start_run, so a refused call starts nothing.
 */
#include "shell_tools/entry_points.h"

#include <fmt/format.h>

#include "codec/nlohmann_bridge.h"
#include "editor_plugin/paths.h"
#include "shell/params.h"
#include "toolchain_env/toolchain_env.h"
#include "utils/text.h"

namespace quillmere::shell_tools {

namespace {

// The request with its folder resolved inside the workspace and the toolchain variables in.
Result<shell::RunRequest> prepare(const codec::Value& parameters) {
  auto request = shell::parse_params_lenient(codec::to_plain_json(parameters));
  if (!request) return fail(request.error());
  auto cwd = editor_plugin::resolve_shell_cwd(parameters);
  if (!cwd) return fail(cwd.error());
  // The resolved folder replaces whatever cwd the parser read, so the run never starts in the raw
  // one.
  request->cwd = *cwd;
  toolchain_env::merge_toolchain_env(request->env);
  return request;
}

}  // namespace

std::string approval_token_for(std::string_view command) { return shell::run_approval_token(command, std::nullopt); }

Result<shell::RunSession> shell_start_run(const codec::Value& parameters, bool shell_enabled, const std::string& agent_id,
                                          const std::optional<security::Whitelist>& whitelist,
                                          const std::string& session_id, const std::filesystem::path& program) {
  if (!shell_enabled) return fail(std::string(kShellOff));
  if (!whitelist) return fail(std::string(kNoExecutor));
  auto request = prepare(parameters);
  if (!request) return fail(request.error());
  // The parser's value is dropped and set again only from a non-empty string, so an empty or
  // non-string workspace_root counts as absent.
  request->workspace_root = std::nullopt;
  if (const codec::Value* root = parameters.find("workspace_root"); root && root->is_string() && !root->as_string().empty())
    request->workspace_root = std::string(root->as_string());
  // Only the branch without a program can fail; the other is wrapped in a Result so that both
  // share one type.
  auto confinement = program.empty() ? shell::confined_by(*whitelist)
                                     : Result<shell::Confinement>(shell::Confinement{*whitelist, program});
  if (!confinement) return fail(confinement.error());
  // Set after the choice above so that either kind of confinement carries the session.
  confinement->session_id = session_id;
  return shell::start_run(std::move(*request), agent_id, *confinement);
}

Result<shell::RunSession> shell_start_run_privileged(const codec::Value& parameters, bool shell_enabled,
                                                     const std::string& agent_id,
                                                     const std::optional<utils::ApprovalProof>& approval) {
  if (!shell_enabled) return fail(std::string(kShellOff));
  // What the agent asks, before the program adds its own toolchain variables: the approval
  // covers exactly that.
  auto asked = shell::parse_params_lenient(codec::to_plain_json(parameters));
  if (!asked) return fail(asked.error());
  if (auto refused = shell::refused_env(asked->env)) return fail(*refused);
  if (shell::argv_references_ssh_dir(asked->command)) return fail(shell::ssh_dir_refusal(asked->command));
  // The token covers the folder as the agent wrote it, trimmed but not resolved: " src " counts as
  // "src", and a blank cwd as no folder.
  std::optional<std::string> folder;
  if (const codec::Value* cwd = parameters.find("cwd"); cwd && cwd->is_string())
    if (std::string text(utils::trim_whitespace(cwd->as_string())); !text.empty()) folder = std::move(text);
  // The token comparison dereferences the approval, so it relies on validate_approval failing when
  // there is none.
  Status approved = utils::validate_approval(approval);
  if (approved && approval->approval_token != shell::run_approval_token(asked->command, asked->env, folder))
    approved = fail("the approval was given for another command line, environment or folder");
  if (!approved)
    return fail(fmt::format("Refused: shell_run_privileged runs with your full permissions and only after the user "
                            "approved this exact command, with its environment and folder, on its approval card "
                            "({}). Ask the user to approve it.",
                            approved.error()));
  // Parses the same parameters again, so the command and the agent's variables are those just
  // compared with the token; only now do the resolved folder and toolchain variables come in.
  auto request = prepare(parameters);
  if (!request) return fail(request.error());
  return shell::start_run(std::move(*request), agent_id, std::nullopt);
}

}  // namespace quillmere::shell_tools
