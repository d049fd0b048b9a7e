// The editor window's settings: one plain JSON file, "editor_settings.json" at the top of the data
// directory. The page owns its content; it reads the whole value and writes partial updates whose
// top-level keys replace the stored ones. Back-end readers take single keys from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::editor_settings {

// <data>/editor_settings.json; "QuillmereData directory not found" without a data directory.
Result<std::filesystem::path> editor_settings_path();

// The stored value (whatever its kind); null when the file is missing, unreadable, not UTF-8 or
// not JSON.
Result<nlohmann::json> read_editor_settings();

// Sets every top-level key of an object `patch` in the stored object (whole values, null kept as
// null); a stored value or patch that is not an object leaves the value as it was. The result is
// written whole (two-space indent, keys sorted at every level, no final line break) by an atomic
// replace; writes of one process are serialised. Failure: "Failed to write editor settings: {e}".
Status write_editor_settings(const nlohmann::json& patch);

// As read_editor_settings for back-end readers: none when there is no data directory or value.
std::optional<nlohmann::json> read_editor_settings_sync();

// The text stored under a top-level key, for back-end readers of single keys: none when there is
// no data directory, the stored value is not an object, or the key is absent or not a string.
std::optional<std::string> read_text_setting(std::string_view key);

// "activeTheme": the editor's active theme, which picks the accent of an agent's terminal.
std::optional<std::string> active_theme();

// "devicePreviewFlavor": the system-image flavour of the device preview, "google_apis" when
// stored exactly so and "default" for any other value or none.
std::string device_preview_flavor();

}  // namespace quillmere::editor_settings
