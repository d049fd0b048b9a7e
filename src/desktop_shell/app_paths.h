// The application's identity and its per-user folders: the application data folder (XDG data
// home + identifier), the log folder inside it, and the asset scope root "QuillmereData" in it.
#pragma once

#include <filesystem>
#include <string_view>

namespace quillmere::desktop_shell {

inline constexpr std::string_view kProductName = "Quillmere";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "local.quillmere.app";
inline constexpr std::string_view kMainWindowLabel = "main";

// $XDG_DATA_HOME/<identifier>, or $HOME/.local/share/<identifier> when XDG_DATA_HOME is unset,
// empty or relative. Nothing is created.
std::filesystem::path app_data_dir();

// <app data dir>/logs
std::filesystem::path app_log_dir();

// <app data dir>/QuillmereData: the only folder the asset protocol serves files from.
std::filesystem::path asset_scope_root();

// $XDG_CONFIG_HOME, or $HOME/.config.
std::filesystem::path user_config_dir();

}  // namespace quillmere::desktop_shell
