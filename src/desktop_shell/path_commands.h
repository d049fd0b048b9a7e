// The "path" plugin commands: plain path arithmetic for pages, and the user's and the application's
// folders.
//   join {paths: [..]}          normalize {path}        resolve {paths: [..]} (from the working folder)
//   dirname {path}              basename {path, ext?}   extname {path} (without the dot)
//   is_absolute {path}          resolve_directory {directory, path?}
// resolve_directory knows: home, config, data, cache, temp, desktop, document, download, picture,
// audio, video, appData, appConfig, appLog, appCache; with `path` the result is that path inside it.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_shell {

Result<nlohmann::json> path_command(std::string_view command, const nlohmann::json& args);

}  // namespace quillmere::desktop_shell
