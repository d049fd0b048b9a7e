// The "open with" commands of the interface: a file or a web address opened with an application
// the user picks, the choices offered for such a pick, the software manager, and the check of a
// path before the interface opens it. Applications come from the desktop catalogue; a file is
// handed to gtk-launch as a percent-encoded file URI, or else to the entry's Exec line taken
// apart by the desktop-entry quoting rules, never through a shell.
//
// Folders open in the program's own file-manager windows, which are not built yet: a folder, or
// a file manager chosen for a file, is refused with words that say so.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_assistant {

struct GioMimeResolution {
  std::optional<std::string> mime;
  std::optional<std::string> default_app;  // "x.desktop"
  std::vector<std::string> apps;           // first seen first, no repeats
};

// Nothing when the address may go to a browser (http or https, an authority, no control
// characters), else the reason in the current language.
Status validate_external_url(std::string_view url);
std::pair<std::optional<std::string>, std::vector<std::string>> parse_gio_mime_output(std::string_view text);
GioMimeResolution gio_mime_resolution(const std::string& path);
bool is_file_manager_app(std::string_view id);
// ("office" | "mail" | "code" | "other", the preferred application's search text).
std::pair<std::string, std::string> family_for_ext(std::string_view extension);

Status desktop_open_with(const std::string& path, const std::string& app_id);
Status desktop_open_url_with(const std::string& url, const std::string& app_id);
Status desktop_open_default_app(const std::string& path);
Result<nlohmann::json> desktop_open_with_options(const std::string& path);
nlohmann::json desktop_url_open_options();
Status desktop_open_software_manager(const std::string& app_name);
nlohmann::json desktop_open_file_guard(const std::string& path);

}  // namespace quillmere::desktop_assistant
