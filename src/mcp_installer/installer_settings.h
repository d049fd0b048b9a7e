// The companion-app installer's settings: where the releases are looked up and the public key
// that must have signed a release's checksum list before anything is installed as administrator.
//
// Stored at <data>/system/tessel_installer.json; a missing file or key reads as its default. The
// key is an Ed25519 public key in PEM form ("-----BEGIN PUBLIC KEY-----"); without one no package
// is handed to the package manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::mcp_installer {

// The code forge that hosts the companion apps' releases.
inline constexpr std::string_view kDefaultForgeOrigin = "https://github.com";

struct InstallerSettings {
  std::optional<std::string> forge_origin;
  std::optional<std::string> release_signing_key;

  // The configured origin without a trailing "/", or the default.
  std::string origin() const;
};

// <data>/system/tessel_installer.json
std::filesystem::path installer_settings_file(const layout::DataDir& data_dir);

// The stored settings of the data directory that is found; the defaults when there is none or
// no file yet. A file that is there but unusable is an error.
Result<InstallerSettings> load_installer_settings();

}  // namespace quillmere::mcp_installer
