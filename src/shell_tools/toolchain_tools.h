// The editor's toolchain tools as the program answers them: the report of dev_toolchain_status,
// built fresh on every call (the managed SDK's status and inventory, the Java runtime's presence
// and, when the cache root exists, the cache janitor's figures), and the agent's provisioning of
// the SDK, run as a job the page shows and that the call's stop cancels.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::shell_tools {

nlohmann::json toolchain_report();

// The bootstrap of `packages` (not empty) as the job "android_sdk_bootstrap", its events sent to
// the noted app handle; the summary or the bootstrap's error.
Result<nlohmann::json> sdk_bootstrap_tool(const std::vector<std::string>& packages, std::stop_token stop);

}  // namespace quillmere::shell_tools
