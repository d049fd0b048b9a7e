// The program's own Android SDK in the toolchain cache (<data>/toolchains/android-sdk): what is
// installed in it (the inventory), which requested packages are still missing (the plan), and
// the status the page shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::toolchain_sdk_bootstrap {

inline constexpr std::string_view kCmdlineToolsBuild = "11076708";

struct Inventory {
  std::string layout = "absent";  // "latest", "flat" or "absent"
  std::vector<std::string> platforms;
  std::vector<std::string> build_tools;
  std::vector<std::string> system_images;  // "system-images;<api>;<tag>;<abi>", sorted
  bool cmdline_tools = false;
  bool licenses_accepted = false;
  bool platform_tools = false;
};

enum class PackageKind { PlatformTools, Platform, BuildTools, SystemImage, Other };
struct Package {
  PackageKind kind;
  std::string value;  // the platform name, the build-tools version, or the whole id
};

struct BootstrapPlan {
  std::vector<std::string> missing;  // in request order, duplicates kept
  bool needs_cmdline_tools = false;
  bool done() const { return !needs_cmdline_tools && missing.empty(); }
};

// The SDK root under the toolchain cache root (created with it).
Result<std::filesystem::path> sdk_root();
std::vector<std::string> dir_names(const std::filesystem::path& path);
Inventory inventory_in(const std::filesystem::path& root);
Package parse_package(std::string_view id);
bool package_installed(const Package& package, const Inventory& inventory);
std::vector<std::string> missing_packages(const std::vector<std::string>& packages, const Inventory& inventory);
BootstrapPlan bootstrap_plan(const std::filesystem::path& root, const std::vector<std::string>& packages);

// The archive of the command-line tools the bootstrap fetches, and the SHA-256 it must have
// before anything in it runs: settings of the user's ("android_sdk"), both empty until set.
struct ArchiveSource {
  std::string url;
  std::string sha256;
};
ArchiveSource archive_source();

// {sdk_root, provisioned, cmdline_tools_layout, licenses_accepted, platforms, build_tools,
// platform_tools, cmdline_tools_url}; creates nothing, never fails.
nlohmann::json sdk_status();

// Whether a Java runtime answers `java -version`: {present, version_line} or {present, note}.
nlohmann::json java_presence();
// <SDK root>/platform-tools/adb when it is there.
Result<std::filesystem::path> platform_tools_adb();

}  // namespace quillmere::toolchain_sdk_bootstrap
