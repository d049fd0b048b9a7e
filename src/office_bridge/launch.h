// How the office editors are installed and how they are started: empty, on a document, or on a
// new blank document. Only the deb installation is started; a flatpak or snap installation is
// recognised so the user can be told why nothing happens.
//
// Every place is taken below the install root ("/" for the program; tests point it at a folder
// holding fake installations).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quillmere::office_bridge {

enum class Channel { Deb, Flatpak, Snap };
std::string_view channel_name(Channel c);  // "deb", "flatpak", "snap"

struct LaunchSpec {
  Channel channel = Channel::Deb;
  std::string program;
};
struct Supported {
  LaunchSpec launcher;
};
struct Unsupported {
  Channel channel;
  std::string program;
};
struct NotInstalled {};
using Detection = std::variant<Supported, Unsupported, NotInstalled>;
// NotInstalled; Unsupported { channel: Flatpak, program: "…" }; Supported(LaunchSpec { … }).
std::string debug_form(const Detection& d);

void set_install_root(std::filesystem::path root);
const std::filesystem::path& install_root();
std::filesystem::path deb_launcher();     // <root>/usr/bin/onlyoffice-desktopeditors
std::filesystem::path snap_launcher();    // <root>/snap/bin/onlyoffice-desktopeditors
std::filesystem::path system_sdk_dir();   // <root>/opt/onlyoffice/desktopeditors/editors/sdkjs-plugins/v1
std::filesystem::path proc_dir();         // <root>/proc
inline constexpr std::string_view kFlatpakApp = "org.onlyoffice.desktopeditors";
inline constexpr std::string_view kMainProcess = "/opt/onlyoffice/desktopeditors/DesktopEditors";

Detection detect();
// `flatpak info …`, then `flatpak --user info …`; the first success says yes.
bool flatpak_installed();
Result<std::vector<std::string>> build_launch_args(const std::optional<std::string>& doc);
// Starts the program, never waited for (it outlives this one); its process id.
Result<int> launch_args(const std::string& program, const std::vector<std::string>& args);
Result<int> launch(const LaunchSpec& launcher, const std::optional<std::string>& doc);
Result<int> launch_new(const LaunchSpec& launcher, const std::string& kind);

}  // namespace quillmere::office_bridge
