// Finding the mail client: the installation channel (flatpak ESR, flatpak, deb, snap, in that
// order; a channel whose profile folder exists wins over one whose program exists), the profile
// profiles.ini names, whether a client process runs, and the program's add-on in that profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::mail_client {

namespace fs = std::filesystem;

inline constexpr std::string_view kAddonId = "quillmere-bridge@quillmere.app";

struct Detection {
  bool installed = false;
  std::optional<std::string> channel;
  bool running = false;
  std::optional<fs::path> profile;
  bool extension_installed = false;
  std::optional<std::string> extension_version;
};
nlohmann::ordered_json to_json(const Detection& d);

struct ChannelBase {
  std::string channel;
  fs::path profile_base;
};
// `system_root` prefixes the channels' system paths (/usr/bin, /snap/bin); "/" in the program.
std::optional<ChannelBase> detect_channel_and_base(const fs::path& home, const fs::path& system_root = "/");
std::optional<fs::path> resolve_profile_base(const fs::path& base);
std::optional<std::string> installed_extension_version(const fs::path& profile);
bool is_running();

Detection detect(const fs::path& home, const fs::path& system_root = "/");
std::optional<fs::path> home_dir();

Status launch();

}  // namespace quillmere::mail_client
