// Where a companion app's packages come from: which package family this machine takes, the
// latest released version of an app (read from where the forge's latest-release page redirects
// to, remembered for 10 minutes), release version texts parsed and compared, and the names and
// addresses of a release's files.
//
// Every version that reaches a file name or an address has passed `parse_version`: digits and
// dots with an optional "-" suffix of letters, digits and dots, nothing else, so a tag can never
// carry a path or a query into a name.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http_client/http_client.h"
#include "mcp_host/profiles.h"

namespace quillmere::mcp_installer {

enum class Arch { X86_64, Aarch64 };
enum class BuildFormat { Deb, Rpm };
enum class DistroBase { DebianBase, RpmBase, Unsupported };

// "x86_64", "aarch64".
std::string_view asset_word(Arch arch);
// "deb", "rpm" (also the form it travels in).
std::string_view extension(BuildFormat format);

struct Machine {
  DistroBase base = DistroBase::Unsupported;
  Arch arch = Arch::X86_64;
};

struct AssetNames {
  std::string asset;
  std::string sums;
};

inline constexpr std::string_view kOsReleasePath = "/etc/os-release";
inline constexpr std::string_view kReleaseOrg = "brackenmoor";
inline constexpr std::string_view kSumsName = "SHA256SUMS.txt";
inline constexpr std::string_view kLauncherAppId = "arttessel-launcher";

// The processor this program was built for, and the base of the os-release file at `os_release`.
Machine detect_machine(const std::filesystem::path& os_release = kOsReleasePath);
DistroBase detect_distro_base(const std::filesystem::path& os_release = kOsReleasePath);
DistroBase parse_os_release(std::string_view text);
std::optional<BuildFormat> build_choice(const mcp_host::TesselProfile& profile, DistroBase base);

// A release version: up to four dot-separated numbers and an optional pre-release suffix.
struct Version {
  std::vector<std::uint64_t> numbers;
  std::string suffix;  // after "-", empty for a release
  std::string text;    // as parsed
  // Numbers compared one by one (a missing one counts as 0); a pre-release comes before its
  // release; two suffixes compare as text.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

std::optional<Version> parse_version(std::string_view text);
// The first word of an app's "--version" line that is a version (a leading "v" allowed), such as
// 1.4.0 of "WordTessel 1.4.0 (build 7)".
std::optional<Version> version_in_text(std::string_view text);
// True when the installed version text names `latest` or a later version.
bool is_current(const std::optional<std::string>& installed, std::string_view latest);

// "tessel-launcher" for the launcher, the app id for the others.
std::string repo_name(std::string_view app_id);
AssetNames asset_names(std::string_view app_id, std::string_view version, Arch arch, std::string_view ext);
// {origin}/brackenmoor/{repo}/releases/download/v{version}/{file}
std::string asset_url(std::string_view origin, std::string_view app_id, std::string_view version,
                      std::string_view file);

// The latest release version of the app on the forge at `origin` (see above).
Result<std::string> latest_version(std::string_view origin, std::string_view app_id, std::stop_token stop = {});
// The version in a final tag-page address, or the error "could not read the latest tag from {url}".
Result<std::string> version_from_tag_url(std::string_view url);
void clear_release_cache_for_tests();

}  // namespace quillmere::mcp_installer
