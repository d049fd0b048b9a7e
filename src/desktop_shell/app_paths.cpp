#include "desktop_shell/app_paths.h"

#include <cstdlib>
#include <string>

namespace quillmere::desktop_shell {
namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path("/");
}

// XDG base directories must be absolute; a relative value is ignored as the XDG rules say.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  return home_dir() / fallback_below_home;
}

}  // namespace

std::filesystem::path app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / std::string(kIdentifier);
}

std::filesystem::path app_log_dir() { return app_data_dir() / "logs"; }

std::filesystem::path asset_scope_root() { return app_data_dir() / "QuillmereData"; }

std::filesystem::path user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace quillmere::desktop_shell
