// The three device operations of a preview, each a short run of adb: wake the screen, install an
// APK (replacing an older one), start a package's launcher activity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere::device_preview {

Status wake_screen(const std::string& serial);
Status install_apk(const std::string& serial, const std::filesystem::path& apk);
// One launcher intent through monkey; when that fails, the resolved launcher activity by `am start`.
Status launch_package(const std::string& serial, const std::string& package);
std::optional<std::string> parse_launcher_component(std::string_view output);

}  // namespace quillmere::device_preview
