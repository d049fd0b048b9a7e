// The toolchain report of dev_toolchain_status, built fresh on every call: the managed SDK's
// status and inventory, the Java runtime's presence and, when the cache root exists, the cache
// janitor's figures.
#pragma once

#include <nlohmann/json.hpp>

namespace quillmere::shell_tools {

nlohmann::json toolchain_report();

}  // namespace quillmere::shell_tools
