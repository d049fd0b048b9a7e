// The update check, the install channel and the check-for-updates preference.
//
// The program never installs an update itself: it finds out whether a newer release is offered
// and hands the user to the desktop's software manager (changelog.h). The check reads a signed
// manifest over HTTP(S):
//   <endpoint>      JSON {"version": "1.4.0", "notes": "...", "pub_date": "2027-01-01T00:00:00Z"}
//   <endpoint>.sig  the Ed25519 signature of exactly those bytes, in Base64
// An update is offered only when the signature verifies with the configured public key and the
// manifest's version is a newer semantic version than the running one; a manifest without a
// valid signature is a failed check, never an offer.
//
// The endpoint is, first found: QUILLMERE_UPDATE_ENDPOINT (non-blank), "endpoint" in
// <data>/system/updater.json, the build's own address. The key is "signing_key" (PEM) in that
// file, else the build's key; with neither the check fails in words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_integration {

enum class UpdateChannel { Deb, Rpm, Dev };
std::string_view channel_name(UpdateChannel channel);

// The channel of a system described by the os-release text; `development_build` wins.
UpdateChannel channel_of(std::string_view os_release, bool development_build);
// /etc/os-release, else /usr/lib/os-release, else "" (`root` prefixes both, for tests).
std::string read_os_release(const std::string& root = "");
// Whether this program was built with debug checks.
bool development_build();
UpdateChannel current_channel();

// True when a is older than b, component by component on '.', numeric where both parse.
bool version_lt(std::string_view a, std::string_view b);

// A semantic version (major.minor.patch, optional -pre-release, optional +build) and its
// precedence order; nothing for any other text.
struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 as a's precedence is below, equal to, above b's.
int semver_compare(const SemVer& a, const SemVer& b);

// {available, current_version, new_version, notes, pub_date}, every key present.
nlohmann::ordered_json update_view_of(std::string_view current, const std::optional<std::string>& new_version,
                                      const std::optional<std::string>& notes,
                                      const std::optional<std::string>& pub_date);

struct UpdaterSettings {
  std::string endpoint;
  std::optional<std::string> signing_key;  // PEM
};
// The endpoint and key as described above.
UpdaterSettings updater_settings();

// Checks the manifest at `settings.endpoint` against `current_version`: the view, or
// "update check failed: {why}" / "invalid update endpoint: {why}".
Result<nlohmann::ordered_json> check_for_update(const UpdaterSettings& settings, std::string_view current_version);

// The commands.
Result<nlohmann::ordered_json> update_check();
std::string update_get_channel();
Result<nlohmann::ordered_json> update_get_prefs();
Status update_set_prefs(const nlohmann::json& prefs);

}  // namespace quillmere::desktop_integration
