// The catalogue rows of the shell and toolchain tools. Their calls are served above this plugin:
// the tool dispatcher's shell tools run the commands and terminals with the chat session's
// sandbox, so a shell call that reaches this plugin is refused; the run list and the toolchain
// report are answered through the hooks the program installs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
};
void set_shell_row_hooks(ShellRowHooks hooks);

void add_shell_rows(ToolTable& table);

}  // namespace quillmere::editor_plugin
