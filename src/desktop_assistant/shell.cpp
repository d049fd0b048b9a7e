#include "desktop_assistant/shell.h"

#include <fmt/format.h>

#include "crypto/digest.h"
#include "shell/params.h"
#include "shell/runs.h"
#include "utils/text.h"

namespace quillmere::desktop_assistant {

namespace {

// Variables that decide which program runs, which code the loader or the shell pulls in before
// the command, or how the shell reads the command line.
constexpr std::string_view kRefusedNames[] = {
    "PATH", "BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "IFS", "PS4", "PROMPT_COMMAND", "CDPATH", "GLOBIGNORE",
    "GCONV_PATH", "HOSTALIASES", "LOCPATH", "NLSPATH", "MALLOC_CHECK_", "ZDOTDIR", "PYTHONSTARTUP", "PYTHONPATH",
    "PERL5OPT", "PERL5LIB", "RUBYOPT", "NODE_OPTIONS", "LUA_INIT", "GIT_SSH_COMMAND", "GIT_EXEC_PATH"};

std::string hex_token(std::string_view text) {
  const auto digest = crypto::sha256(text);
  std::string hex = "sha256:";
  for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace

bool env_name_refused(std::string_view name) {
  if (name.starts_with("LD_") || name.starts_with("BASH_FUNC_") || name.starts_with("DYLD_")) return true;
  for (std::string_view refused : kRefusedNames)
    if (name == refused) return true;
  return false;
}

std::string run_approval_token(std::string_view command, const std::optional<std::map<std::string, std::string>>& env) {
  std::string text(utils::trim_whitespace(command));
  if (env && !env->empty()) {
    for (const auto& [k, v] : *env) {
      text += '\0';
      text += k + "=" + v;
    }
  }
  return hex_token(text);
}

Result<shell::RunSession> start_run(const nlohmann::json& params, bool shell_enabled, const std::string& agent_id,
                                    const std::optional<utils::ApprovalProof>& approval) {
  if (!shell_enabled) return fail(std::string(kShellDisabled));
  auto request = shell::parse_params(params);
  if (!request) return fail(request.error());
  if (request->env) {
    for (const auto& [name, value] : *request->env) {
      if (env_name_refused(name))
        return fail(fmt::format("env {} is refused: it changes which program runs or what the shell reads before the "
                                "command. Put what the command needs into the command line itself.",
                                name));
    }
  }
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
