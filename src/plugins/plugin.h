// The one interface every plugin gives the registry and the tool dispatcher: who it is (its id
// and the other ids it answers to), what it says of itself (its PluginInfo with the tools), how
// it runs one tool call, and which workspace files a successful call changed.
//
// A plugin module fills one Plugin and hands it to the registry from its entry in the program's
// module list (register_plugins, see program/modules.cpp). The registry and the dispatcher know
// no plugin by name: they look the call's plugin id up and ask the plugin.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "codec/value.h"
#include "executor/registry.h"
#include "plugins/records.h"
#include "utils/result.h"
#include "workspace_v1/file_events.h"

namespace quillmere::plugins {

// Where a plugin's description is shown.
enum class PluginVisibility {
  Listed,      // in the page's plugin list (plugin_list_plugins) and known to plugin_get_info
  LookupOnly,  // not in the list, but plugin_get_info and the internal look-up know it
  Internal,    // known only to the internal look-up (plugin_info_for), never to the page's commands
};

// A route's outcome: the call's category and the plugin's JSON result or an error text written
// for the agent. The dispatcher turns it into the ToolResult.
using Outcome = std::pair<ToolCategory, Result<codec::Value>>;

// One tool call as the plugin runs it.
struct ToolRequest {
  // The call; its parameters are those the tool runs with (the bound workspace root added).
  const ToolCall& call;
  // Receives events; null when the caller has no window (tests, probes).
  app::AppHandle* app = nullptr;
  // The process's executor registry: the road of every file operation of an agent's session
  // (executor::route_fs_op with the call's agent id and session id). Never null.
  std::shared_ptr<executor::ExecutorRegistry> executors;
  // Fires when the call is aborted or the program exits: a plugin that waits (on a child, a
  // starting executor) stops waiting and answers.
  std::stop_token stop;
};

// What the dispatcher shows the plugin after a successful call of category write or execute.
struct ChangeQuery {
  std::string_view tool_name;
  const nlohmann::json& parameters;  // those the tool ran with
  const nlohmann::json& result;      // the plugin's result
  const std::optional<std::string>& workspace_scope;
};

struct Plugin {
  // The plugin's own id (lower case with hyphens): the key of ToolCall.plugin_id and of the
  // agents' plugin bindings. Looked up byte for byte.
  std::string id;
  // Other ids that reach the same plugin (older names); a description asked for by an alias
  // still carries `id`.
  std::vector<std::string> aliases;
  PluginVisibility visibility = PluginVisibility::Listed;
  // Builds the description afresh on each call; it may run on any thread. Null while the
  // plugin's description is not built: the list leaves it out and the look-ups do not know it.
  std::function<PluginInfo()> describe;
  // Whether the described tool of that name takes the chat's bound workspace root, answered
  // without building the description (the dispatcher asks on every call). Null: the dispatcher
  // reads it from `describe`.
  std::function<bool(std::string_view tool_name)> takes_workspace_root;
  // Runs one call (blocking, on the caller's thread). Null: the dispatcher answers
  // "Unknown plugin: {id}", as for an id nobody registered.
  std::function<Outcome(const ToolRequest&)> execute;
  // The workspace files a successful write or execute call changed, in the order the page is
  // told of them. Null: the plugin changes no file the workspace shows.
  std::function<workspace_v1::ToolFileChanges(const ChangeQuery&)> files_changed;
};

}  // namespace quillmere::plugins
