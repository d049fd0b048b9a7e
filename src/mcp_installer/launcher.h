// The companion apps' launcher ("ArtTessel Launcher"): whether it is installed, its latest
// release, and its install through the same steps as an app's (install_flow.h).
#pragma once

#include <stop_token>
#include <string>

#include "base/result.h"
#include "mcp_host/profiles.h"
#include "mcp_installer/install_flow.h"

namespace quillmere::mcp_installer {

// The profile the shared routines take for the launcher (only its app id, program and flatpak
// id are read).
const mcp_host::TesselProfile& launcher_profile_shim();
// Its program on /usr/bin or PATH, else a system or user flatpak of it.
bool launcher_installed();
Result<std::string> latest_launcher_version(const InstallerSettings& settings, std::stop_token stop = {});
// Installs it; "done" carries the release's version.
Status install_launcher(const StepCallback& callback, const FlowContext& context);

}  // namespace quillmere::mcp_installer
