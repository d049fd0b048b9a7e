// The catalogue rows of the shell and toolchain tools. Their calls are served above this plugin:
// the tool dispatcher's shell tools run the commands and terminals with the chat session's
// sandbox, so a shell call that reaches this plugin is refused; the run list and the toolchain
// report and the SDK's provisioning are answered through the hooks the program installs.
#pragma once

#include <functional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

// The answer to a shell call that reaches this plugin.
inline constexpr std::string_view kShellLoopOnly =
    "the shell only dispatches through the chat tool loop (it needs this session's bound workspace sandbox) — this "
    "backstop refuses typed";

struct ShellRowHooks {
  // The live command runs of an agent ("" for calls without one).
  std::function<nlohmann::json(const std::string& agent_id)> list_runs;
  // The toolchain report of dev_toolchain_status.
  std::function<nlohmann::json()> toolchain_report;
  // The SDK provisioning of android_sdk_bootstrap for a list of packages (not empty).
  std::function<Result<nlohmann::json>(const std::vector<std::string>& packages, std::stop_token stop)> sdk_bootstrap;
};
void set_shell_row_hooks(ShellRowHooks hooks);

void add_shell_rows(ToolTable& table);

}  // namespace quillmere::editor_plugin
