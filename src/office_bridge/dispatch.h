// The office plugin's tool handler: the three launch-side tools run in the program, the two save
// tools run their flows (a connector command, then a wait for the session to see the file
// saved), every other tool becomes one connector command checked against the operation table.
// Also the launch gate the UI commands share: provision, then detect.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "editor_plugin/sandbox.h"
#include "office_bridge/launch.h"
#include "plugins/plugin.h"
#include "plugins/registry.h"

namespace quillmere::office_bridge {

// How long a save-as waits for the user's save; tests shorten it.
void set_save_wait(std::chrono::milliseconds wait);
// How long a launch-side tool waits for the new document to say hello; tests shorten it.
void set_identity_wait(std::chrono::milliseconds wait);

Result<LaunchSpec> ensure_launchable();
Result<nlohmann::json> open_app_tool();
Result<nlohmann::json> open_document_tool(const nlohmann::json& params,
                                          const std::optional<editor_plugin::SandboxContext>& sandbox);
Result<nlohmann::json> new_document_tool(const nlohmann::json& params);

std::pair<plugins::ToolCategory, Result<nlohmann::json>> execute_tool(
    std::string_view tool_name, const nlohmann::json& params, const std::optional<editor_plugin::SandboxContext>& sandbox);

// Stops the delayed focus after launch-side tools (exit).
void stop_background_work();

plugins::Plugin plugin();
void register_plugins(plugins::PluginRegistry& registry);

}  // namespace quillmere::office_bridge
