/*
 * Lets the routines written for companion apps serve the launcher by describing it as a profile of
 * its own. The installed check and the install plan share that one static profile, while the
 * version lookup needs only the app id and the configured origin.
 */
#include "mcp_installer/launcher.h"

namespace quillmere::mcp_installer {

const mcp_host::TesselProfile& launcher_profile_shim() {
  static const mcp_host::TesselProfile profile{
      .app_id = std::string(kLauncherAppId),
      .display_name = "ArtTessel Launcher",
      .cli_program = std::string(kLauncherAppId),
      .headless_args = {},
      .connect_args = {},
      .desktop_program = std::string(kLauncherAppId),
      .config_dir_name = std::string(kLauncherAppId),
      .desktop_file = "io.fernhollow.arttessel-launcher.desktop",
      .flatpak_id = "io.fernhollow.arttessel-launcher",
      .live_port = std::nullopt,
      .addr_style = mcp_host::LiveAddrStyle::HostAndPort,
      .auth = mcp_host::LiveAuth::None,
  };
  return profile;
}

bool launcher_installed() {
  const mcp_host::TesselProfile& profile = launcher_profile_shim();
  if (mcp_host::native_binary(profile.cli_program)) return true;
  // Reached only when no native program was found. The dereference relies on the profile above
  // setting flatpak_id.
  return mcp_host::flatpak_installed(*profile.flatpak_id);
}

Result<std::string> latest_launcher_version(const InstallerSettings& settings, std::stop_token stop) {
  return latest_version(settings.origin(), kLauncherAppId, stop);
}

Status install_launcher(const StepCallback& callback, const FlowContext& context) {
  // The plan keeps a pointer to the profile, which is static and so outlives the flow.
  auto done = run_package_flow(
      FlowPlan{.profile = &launcher_profile_shim(),
               .unsupported_text = "this distro base is not supported yet — no AppImage fallback for the launcher either",
               .up_to_date_shortcut = false,
               .done_with_release_version = true},
      callback, context);
  // The install format is dropped; only an error is passed on.
  if (!done) return fail(std::move(done.error()));
  return {};
}

}  // namespace quillmere::mcp_installer
