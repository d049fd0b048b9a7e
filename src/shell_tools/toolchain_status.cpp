/*
 * Builds the report by adding keys to the SDK's own status object; cache_hygiene is left out when
 * hygiene_status gives nothing.
 */
#include "shell_tools/toolchain_status.h"

#include "toolchain_hygiene/toolchain_hygiene.h"
#include "toolchain_sdk_bootstrap/inventory.h"

namespace quillmere::shell_tools {

nlohmann::json toolchain_report() {
  nlohmann::json report = toolchain_sdk_bootstrap::sdk_status();
  report["java"] = toolchain_sdk_bootstrap::java_presence();
  if (auto hygiene = toolchain_hygiene::hygiene_status()) report["cache_hygiene"] = std::move(*hygiene);
  return report;
}

}  // namespace quillmere::shell_tools
