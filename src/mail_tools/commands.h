// The page's mail commands: the bridge's state, a command to the add-on, its recent events, the
// last known accounts, who holds which account, the client's detection and launch, and the
// add-on's provisioning.
#pragma once

#include <nlohmann/json.hpp>

#include "app/command_table.h"

namespace quillmere::mail_tools {

void register_commands(app::CommandTable& table);

// {"by_account": {id: [agents]}, "by_email": {address: [agents]}}; {} without a data directory.
nlohmann::json sharing_answer();

}  // namespace quillmere::mail_tools
