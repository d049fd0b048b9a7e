// The preview's virtual device: exactly one, "quillmere-preview", kept in the toolchain cache
// (android-user/avd) and never shared with the user's own devices. Its system image's flavour
// comes from the editor settings ("devicePreviewFlavor").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "toolchain_sdk_bootstrap/bootstrap.h"

namespace quillmere::toolchain_sdk_bootstrap {

inline constexpr std::string_view kPreviewAvdName = "quillmere-preview";

// "default" or "google_apis"; "default" for anything else or when nothing can be read.
std::string preview_image_flavor();
std::string image_tag_for_flavor(std::string_view flavor);
Result<std::filesystem::path> preview_avd_dir();
std::string avd_create_script();

// The SDK packages for the API level (platform-tools, emulator, its system image) and then the
// device, unless its folder exists; {avd_name, api, flavor, image, avd_created, installed,
// already_installed}.
Result<nlohmann::json> sdk_bootstrap_avd_reported(int api, const Progress& progress, jobs::Job& job);

// The flavour recorded in a device's config.ini (image.sysdir.1=system-images/<api>/<tag>/...).
std::optional<std::string> avd_image_flavor(std::string_view config);
// True (recreate) unless the existing flavour is known and equals the wanted one.
bool avd_reuse_verdict(const std::optional<std::string>& existing, std::string_view wanted);
// Removes the engine's own device (its .avd folder and .ini file) from `avd_home`; any other
// name is refused. Whether anything was removed.
Result<bool> recreate_engine_avd(const std::filesystem::path& avd_home, std::string_view name);

}  // namespace quillmere::toolchain_sdk_bootstrap
