// The companion apps: one static profile each (how its MCP server and its window are started,
// how the window is reached for live control, how an install is recognised) and the install state
// of an app on this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::mcp_host {

// How the window's address follows the connect arguments.
enum class LiveAddrStyle { HostAndPort, PortOnly };
// Whether the window writes a control key that the bridge sends back.
enum class LiveAuth { KeyFile, None };

struct TesselProfile {
  std::string app_id;  // also the plugin id and the package name
  std::string display_name;
  std::string cli_program;  // the MCP server program, found by native_binary
  std::vector<std::string> headless_args;
  std::vector<std::string> connect_args;  // empty: the app has no live mode
  std::string desktop_program;
  std::string config_dir_name;  // under the user's configuration folder
  std::string desktop_file;
  std::optional<std::string> flatpak_id;
  std::optional<std::uint16_t> live_port;
  LiveAddrStyle addr_style = LiveAddrStyle::HostAndPort;
  LiveAuth auth = LiveAuth::None;
};

enum class InstallFormat { Deb, Rpm, Flatpak, Absent };

// "deb", "rpm", "flatpak", "absent".
std::string_view install_format_key(InstallFormat format);
// "Deb", "Rpm", "Flatpak", "Absent" (the form messages use).
std::string_view install_format_debug(InstallFormat format);

struct InstallState {
  std::string app_id;
  std::optional<std::string> version;
  bool degraded = false;  // present only as a flatpak: its command-line server cannot be run here
  InstallFormat format = InstallFormat::Absent;
};

// The three profiles, in table order.
std::span<const TesselProfile> profiles();
const TesselProfile* profile_by_app_id(std::string_view app_id);

// "127.0.0.1:{port}" or the bare decimal port.
std::string format_addr(LiveAddrStyle style, std::uint16_t port);

// "/usr/bin/{name}" when that is a regular file, else the first regular "{folder}/{name}" of PATH.
std::optional<std::string> native_binary(std::string_view name);
// Deb when dpkg knows the package, else Rpm when rpm does, else Deb.
InstallFormat native_format(std::string_view app_id);
// The first line of "{path} --version", trimmed; none when it cannot start or prints nothing.
std::optional<std::string> native_version(const std::string& path);
bool flatpak_installed(std::string_view flatpak_id);

// Runs child programs: call it off the main thread.
InstallState resolve(const TesselProfile& profile);

}  // namespace quillmere::mcp_host
