// The tool dispatcher: one ToolCall from the UI in, one ToolResult out, never an error. It looks
// the call's plugin up in the registry (by id or alias), adds the chat's bound workspace root to
// the parameters of the tools that take one, hands the call to the plugin, times it, and after a
// successful call that can change files asks the plugin which workspace files changed and tells
// the UI (workspace_file_changed). An id no module registered, or a plugin without an execute,
// answers "Unknown plugin: {id}".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app_handle.h"
#include "executor/registry.h"
#include "plugins/plugin.h"
#include "plugins/records.h"
#include "security/whitelist.h"

namespace quillmere::plugins {

// What the dispatcher reads of the chat sessions' bindings: the process's executor registry, the
// workspace root bound to (agent id, session id) and the whitelist of its sandbox.
struct SessionBindings {
  std::shared_ptr<executor::ExecutorRegistry> executors;
  std::function<std::optional<std::string>(const std::string& agent_id, const std::string& session_id)> bound_root;
  std::function<std::optional<security::Whitelist>(const std::string& agent_id, const std::string& session_id)>
      whitelist;
  // The program whose confined-shell mode runs a session's commands (the sessions' executors are
  // started from it); empty: this very program.
  std::filesystem::path program;
};

// Sets the bindings the dispatcher reads (at start; tests set their own).
void set_session_bindings(std::function<SessionBindings()> provider);
SessionBindings session_bindings();

// The tools the dispatcher serves itself, before any plugin is asked (the shell and terminal
// tools, which need the terminals and the command runs of a module above this one): the
// outcome, or none when the call is not one of them. Set at start.
using ToolIntercept = std::function<std::optional<Outcome>(const ToolRequest&)>;
void set_tool_intercept(ToolIntercept intercept);

// The parameters to run a tool with: unchanged when the tool takes no root; the bound root added
// as "workspace_root" when the call sent none; a sent root that differs from the bound one
// (after trimming) is refused with the InvalidInput tool error, as a JSON object
// {"error_type", "param", "message"}.
std::expected<codec::Value, codec::Value> inject_bound_workspace_root(bool takes_workspace_root,
                                                                      const std::optional<std::string>& bound_root,
                                                                      const codec::Value& parameters,
                                                                      std::string_view tool_name);

// The dispatch body (blocking). `app` receives the change events; it may be null. `stop` reaches
// the plugin (ToolRequest::stop).
ToolResult dispatch_tool_call(app::AppHandle* app, const ToolCall& call, std::stop_token stop = {});

}  // namespace quillmere::plugins
