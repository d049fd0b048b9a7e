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
// An Android package name: dot-separated parts of letters, digits and _, none starting with a digit.
bool is_package_name(std::string_view name);
// package/activity (the activity may start with '.', and name a nested class with '$').
bool is_component_name(std::string_view component);
// One launcher intent through monkey; when that fails, the resolved launcher activity by `am start`.
Status launch_package(const std::string& serial, const std::string& package);
std::optional<std::string> parse_launcher_component(std::string_view output);

}  // namespace quillmere::device_preview
