// The shell and terminal tools the tool dispatcher serves before any plugin: the editor's
// command runs (shell_run, shell_run_privileged) with their run events, and the agents'
// interactive shells (shell_run_interactive, shell_read, shell_send, shell_stop, shell_list).
// Every refusal is a tool result with success false.
//
// Events: "run-command-started" when a run starts, and "run-output-<run_id>" {chunk, stream} for
// every chunk of its output until its result is built.
#pragma once

#include <optional>

#include "app/app_handle.h"
#include "plugins/plugin.h"

namespace quillmere::shell_tools {

// The outcome of one of the tools above, or none for any other call.
std::optional<plugins::Outcome> intercept(const plugins::ToolRequest& request);

// Ends the command runs and the interactive shells of the agent's bound session (its binding was
// revoked, or the session deleted).
void end_session_processes(const std::string& agent_id, const std::string& session_id);

// The handle the agent shells' output is streamed to (their readers outlive the tool call that
// opened them); the first one noted stays.
void note_app_handle(app::AppHandlePtr handle);
app::AppHandlePtr noted_app_handle();

}  // namespace quillmere::shell_tools
