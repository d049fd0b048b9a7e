// The desktop assistant's UI commands: the installed applications with their icons
// (desktop_app_catalog, desktop_app_icon), the stop of an agent's command run (run_command_stop)
// and the "open with" commands (open_with.h).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "utils/result.h"

namespace quillmere::desktop_assistant {

// {"apps": [{app_id, name, icon, comment}]}, sorted by lower-cased name.
nlohmann::json desktop_app_catalog();
// {"data_url": text or null}; each icon name (exactly as sent) is looked up once per process.
nlohmann::json desktop_app_icon(const std::string& icon_name);
// The stop of a run, allowed when this plugin's or the editor's shell switch is on for the agent.
Result<nlohmann::json> run_command_stop(const std::string& run_id, const std::string& agent);

void register_commands(app::CommandTable& table);

}  // namespace quillmere::desktop_assistant
