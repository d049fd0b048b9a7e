#include "desktop_assistant/shell.h"

#include <fmt/format.h>

#include "shell/params.h"
#include "shell/runs.h"
#include "utils/text.h"

namespace quillmere::desktop_assistant {

bool env_name_refused(std::string_view name) { return shell::env_name_refused(name); }

std::string run_approval_token(std::string_view command, const std::optional<std::map<std::string, std::string>>& env) {
  return shell::run_approval_token(command, env);
}

Result<shell::RunSession> start_run(const nlohmann::json& params, bool shell_enabled, const std::string& agent_id,
                                    const std::optional<utils::ApprovalProof>& approval) {
  if (!shell_enabled) return fail(std::string(kShellDisabled));
  auto request = shell::parse_params(params);
  if (!request) return fail(request.error());
  if (auto refused = shell::refused_env(request->env)) return fail(*refused);
  Status approved = utils::validate_approval(approval);
  if (approved && approval->approval_token != run_approval_token(request->command, request->env))
    approved = fail("the approval was given for another command line or environment");
  if (!approved)
    return fail(fmt::format("Refused: run_command runs with your full permissions and only after the user approved "
                            "this exact command (and its environment) on its approval card ({}). Ask the user to "
                            "approve it.",
                            approved.error()));
  if (!request->timeout) request->timeout = std::chrono::seconds(kDefaultTimeoutSeconds);
  // The desktop road has no workspace: a root sent along is ignored.
  request->workspace_root = std::nullopt;
  return shell::start_run(std::move(*request), agent_id, std::nullopt);
}

Result<nlohmann::json> run_command(const nlohmann::json& params, bool shell_enabled, const std::string& agent_id,
                                   const std::optional<utils::ApprovalProof>& approval) {
  auto run = start_run(params, shell_enabled, agent_id, approval);
  if (!run) return fail(run.error());
  return shell::run_to_completion(std::move(*run));
}

Result<nlohmann::json> stop_command_impl(const std::string& run_id, const std::string& agent_id, bool allowed) {
  if (!allowed) return fail(std::string(kShellDisabled));
  return shell::stop_run(run_id, agent_id);
}

}  // namespace quillmere::desktop_assistant
