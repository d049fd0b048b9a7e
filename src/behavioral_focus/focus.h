// Behavioural focus: guidance added to an agent's system prompt while the chat runs inside one
// application surface, named by its app mode. Built-in defaults, replaced per app mode by a custom
// text the user saves (encrypted, in <data>/config/app_focus/<app mode>.md) and resets.
//
// An app mode is one plain file-name component: not empty, not "." or "..", without "/", "\" or
// NUL. Any other app mode has no custom text and cannot be saved or reset, so nothing outside
// <data>/config/app_focus/ is ever read, written or deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere::behavioral_focus {

// The built-in text of an app mode (exact, case-sensitive), if it has one.
std::optional<std::string> default_app_focus(std::string_view app_mode);

bool is_valid_app_mode(std::string_view app_mode);

// <root>/config/app_focus/<app mode>.md
std::filesystem::path focus_file_path(const std::filesystem::path& root, std::string_view app_mode);

// The custom text; none when there is none, or it cannot be read, decrypted or is not UTF-8.
std::optional<std::string> load_custom_focus(const std::filesystem::path& root, std::string_view app_mode);
Status save_custom_focus(const std::filesystem::path& root, std::string_view app_mode, std::string_view content);
// Success also when there was no custom text. Failure: "Failed to delete custom focus: {}".
Status reset_custom_focus(const std::filesystem::path& root, std::string_view app_mode);

// What the prompt's focus section holds for an app mode: the custom text exactly as stored (also
// when empty), else the default, else nothing.
std::optional<std::string> effective_focus(const std::filesystem::path& root, std::string_view app_mode);

}  // namespace quillmere::behavioral_focus
