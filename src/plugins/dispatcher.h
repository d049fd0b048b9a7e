// The tool dispatcher: one ToolCall from the UI in, one ToolResult out, never an error. It adds
// the chat's bound workspace root to the parameters of the tools that take one, hands the call
// to the plugin that serves it, times it, and after a successful call that can change files
// tells the UI which workspace files changed (workspace_file_changed).
//
// Routes built so far: "sandboxed-fs" (its file operations go to the session's confined
// executor, never to this process's own file calls) and the UI-only voice and video plugin.
// Every other plugin id answers "Unknown plugin: {id}" until its plugin is built.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "executor/registry.h"
#include "plugins/records.h"

namespace quillmere::plugins {

// What the dispatcher reads of the chat sessions' bindings: the process's executor registry and
// the workspace root bound to (agent id, session id).
struct SessionBindings {
  std::shared_ptr<executor::ExecutorRegistry> executors;
  std::function<std::optional<std::string>(const std::string& agent_id, const std::string& session_id)> bound_root;
};

// Sets the bindings the dispatcher reads (at start; tests set their own).
void set_session_bindings(std::function<SessionBindings()> provider);
SessionBindings session_bindings();

// The parameters to run a tool with: unchanged when the tool takes no root; the bound root added
// as "workspace_root" when the call sent none; a sent root that differs from the bound one
// (after trimming) is refused with the InvalidInput tool error, as a JSON object
// {"error_type", "param", "message"}.
std::expected<codec::Value, codec::Value> inject_bound_workspace_root(bool takes_workspace_root,
                                                                      const std::optional<std::string>& bound_root,
                                                                      const codec::Value& parameters,
                                                                      std::string_view tool_name);

// The dispatch body (blocking). `app` receives the change events; it may be null.
ToolResult dispatch_tool_call(app::AppHandle* app, const ToolCall& call);

}  // namespace quillmere::plugins
