/*
 * Finds out whether a newer release is offered, which package family the system belongs to, and
 * reads or stores the user's check preference. A check runs from update_check through
 * updater_settings into check_for_update, which fetches the manifest and its signature, verifies
 * the raw bytes and only then parses them. The result is either an error text or the view built by
 * update_view_of. No state is kept in memory between calls: os-release, the environment and the
 * settings file are read anew each time.
 */
#include "desktop_integration/updater.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "mcp_installer/verified_download.h"
#include "user/user_config.h"
#include "utils/data_dir.h"

namespace quillmere::desktop_integration {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Ids are matched whole and case-sensitively, so a variant such as "opensuse-leap" needs its own
// entry beside "opensuse". No id stands in both families, so the order in which channel_of tries
// them does not matter.
constexpr std::string_view kDebianFamily[] = {"debian", "ubuntu",     "mint", "pop", "zorin",  "elementary",
                                              "kali",   "mx",         "devuan", "raspbian", "deepin", "trisquel"};
constexpr std::string_view kRedHatFamily[] = {"fedora", "rhel", "redhat", "centos", "rocky", "almalinux", "ol",
                                              "suse", "opensuse", "opensuse-leap", "opensuse-tumbleweed", "sles",
                                              "mageia", "amzn"};

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Blanks go before quotes, so a quoted value followed by a carriage return still loses its closing
// quote. The result is a view into `raw`, with no copy made.
std::string_view os_release_value(std::string_view raw) {
  std::string_view v = trim_blank(raw);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view id) {
  for (auto entry : list)
    if (entry == id) return true;
  return false;
}

// Accepts nothing but a complete run of decimal digits: "", "-1", "12rc" and values above
// 18446744073709551615 give nothing.
std::optional<unsigned long long> as_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit without an error, so without the end check "12rc"
  // would count as 12.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty fields are kept and there is at least one field: "" gives {""}, "1..2" gives {"1", "",
// "2"}. parse_semver relies on this to refuse empty identifiers. The views point into `s`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// "0" passes and "01" does not. Length is not limited here, so a caller that needs the value must
// still handle overflow through as_u64.
bool plain_number(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos && (s.size() == 1 || s[0] != '0');
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets the fail bit on `out`, which is not consulted, so it yields "" and not
  // nothing.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// A blank value counts as unset. Any other value is returned untrimmed, and check_for_update
// refuses one that still has blanks around it.
std::optional<std::string> env_endpoint() {
  const char* v = std::getenv("QUILLMERE_UPDATE_ENDPOINT");
  if (!v || trim_blank(v).empty()) return std::nullopt;
  return std::string(v);
}

// A value of another type is treated like a missing key, so a manifest with a numeric "version" is
// reported as having none.
std::optional<std::string> json_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view channel_name(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::Deb: return "deb";
    case UpdateChannel::Rpm: return "rpm";
    case UpdateChannel::Dev: return "dev";
  }
  return "deb";
}

// Ids are collected in file order and the first one found in either family decides. With
// ID=linuxmint and ID_LIKE="ubuntu debian", "linuxmint" is in neither list and "ubuntu" then gives
// Deb. A system with no known id, or no os-release text, also gets Deb.
UpdateChannel channel_of(std::string_view os_release, bool dev) {
  if (dev) return UpdateChannel::Dev;
  std::vector<std::string_view> ids;
  for (std::string_view line : split(os_release, '\n')) {
    // The test is anchored at the start of the line, so VERSION_ID= is not mistaken for ID=.
    if (line.starts_with("ID=")) {
      ids.push_back(os_release_value(line.substr(3)));
    } else if (line.starts_with("ID_LIKE=")) {
      std::string_view rest = os_release_value(line.substr(8));
      std::size_t i = 0;
      while (i < rest.size()) {
        while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
        const std::size_t start = i;
        while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
        // Trailing blanks inside the quotes end the scan with start == i, and no empty id is
        // added.
        if (i > start) ids.push_back(rest.substr(start, i - start));
      }
    }
  }
  for (auto id : ids) {
    if (listed(kDebianFamily, id)) return UpdateChannel::Deb;
    if (listed(kRedHatFamily, id)) return UpdateChannel::Rpm;
  }
  return UpdateChannel::Deb;
}

std::string read_os_release(const std::string& root) {
  // A readable file ends the search even when it is empty; the second path is tried only if the
  // first cannot be opened.
  if (auto t = read_whole(root + "/etc/os-release")) return *t;
  if (auto t = read_whole(root + "/usr/lib/os-release")) return *t;
  return {};
}

bool development_build() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

UpdateChannel current_channel() { return channel_of(read_os_release(), development_build()); }

// "1.9" is older than "1.10" because 9 < 10, and "1.2" equals "1.2.0" because missing components
// count as "0". A pair that is not numeric on both sides is compared as text, which is not
// semantic version precedence; check_for_update uses semver_compare.
bool version_lt(std::string_view a, std::string_view b) {
  const auto pa = split(a, '.');
  const auto pb = split(b, '.');
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view ca = i < pa.size() ? pa[i] : "0";
    const std::string_view cb = i < pb.size() ? pb[i] : "0";
    const auto na = as_u64(ca), nb = as_u64(cb);
    if (na && nb) {
      if (*na != *nb) return *na < *nb;
    } else if (ca != cb) {
      return ca < cb;
    }
  }
  return false;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // The build part must be cut off first because it may contain '-': in "1.2.3+a-b" the dash would
  // otherwise be taken for the start of a pre-release. It is checked and then dropped, so it plays
  // no part in ranking.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (id.empty() || id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                            std::string_view::npos)
        return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    // Only the first dash separates; later ones belong to the identifier, so "1.0.0-x-y" has the
    // single identifier "x-y".
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty() || id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                            std::string_view::npos)
        return std::nullopt;
      // A leading zero is refused only in an all-digit identifier: "rc.01" fails, "rc01" passes.
      if (id.find_first_not_of("0123456789") == std::string_view::npos && !plain_number(id)) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    if (!plain_number(core[i])) return std::nullopt;
    // The digits are already checked, so a failure here means that the number does not fit in 64
    // bits.
    auto n = as_u64(core[i]);
    if (!n) return std::nullopt;
    *parts[i] = *n;
  }
  return v;
}

// The first difference decides, core numbers before pre-release identifiers. 1.0.0-rc.2 ranks
// below 1.0.0-rc.10 because 2 and 10 compare as numbers, not as text.
int semver_compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto na = as_u64(a.pre[i]), nb = as_u64(b.pre[i]);
    if (na && nb) {
      if (*na != *nb) return *na < *nb ? -1 : 1;
    } else if (na || nb) {
      return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (a.pre[i] != b.pre[i]) {
      return a.pre[i] < b.pre[i] ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Without a new version, notes and date become null even if given. Notes are trimmed and blank
// ones become null, while the date is passed on as it stands.
ordered_json update_view_of(std::string_view current, const std::optional<std::string>& new_version,
                            const std::optional<std::string>& notes, const std::optional<std::string>& pub_date) {
  ordered_json v;
  v["available"] = new_version.has_value();
  v["current_version"] = std::string(current);
  v["new_version"] = new_version ? json(*new_version) : json(nullptr);
  std::optional<std::string> trimmed_notes;
  if (notes) {
    const auto t = trim_blank(*notes);
    if (!t.empty()) trimmed_notes = std::string(t);
  }
  v["notes"] = new_version && trimmed_notes ? json(*trimmed_notes) : json(nullptr);
  v["pub_date"] = new_version && pub_date ? json(*pub_date) : json(nullptr);
  return v;
}

// Later sources override earlier ones: build values, then the file, then the environment, which
// can replace the endpoint but not the key. A missing data directory or file, malformed JSON or a
// blank entry leaves the earlier value in place.
UpdaterSettings updater_settings() {
  UpdaterSettings s{.endpoint = QM_UPDATE_ENDPOINT, .signing_key = std::nullopt};
  if (std::string_view(QM_UPDATE_SIGNING_KEY).size() > 0) s.signing_key = std::string(QM_UPDATE_SIGNING_KEY);
  if (auto data = layout::DataDir::find()) {
    if (auto text = read_whole((*data / "system" / "updater.json").string())) {
      // With exceptions off, malformed text gives a discarded value, which fails the is_object
      // test.
      const json j = json::parse(*text, nullptr, false);
      if (j.is_object()) {
        if (auto e = json_text(j, "endpoint"); e && !trim_blank(*e).empty()) s.endpoint = *e;
        if (auto k = json_text(j, "signing_key"); k && !trim_blank(*k).empty()) s.signing_key = *k;
      }
    }
  }
  if (auto e = env_endpoint()) s.endpoint = *e;
  return s;
}

Result<ordered_json> check_for_update(const UpdaterSettings& settings, std::string_view current_version) {
  const std::string& url = settings.endpoint;
  const auto scheme_end = url.find("://");
  const std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
  if ((scheme != "https" && scheme != "http") || scheme_end + 3 >= url.size() ||
      url.find_first_of(" \t\r\n") != std::string::npos)
    return fail(fmt::format("invalid update endpoint: '{}' is not an http or https address", url));
  if (!settings.signing_key)
    return fail("failed to build the updater: no update signing key is configured (\"signing_key\" in "
                "system/updater.json), so no update could be trusted");
  const auto current = parse_semver(current_version);
  if (!current) return fail(fmt::format("failed to build the updater: the running version '{}' is not a semantic version",
                                        current_version));

  // The limits hold for each request separately, so manifest and signature together may take twice
  // the total timeout. The body limit is 1 << 20, that is 1048576 bytes, and any final status but
  // 200 is a failure.
  auto fetch = [](const std::string& address) -> Result<std::string> {
    http_client::Request req;
    req.url = address;
    req.connect_timeout = std::chrono::seconds(10);
    req.total_timeout = std::chrono::seconds(30);
    req.idle_timeout = std::chrono::seconds(15);
    req.max_body_bytes = 1 << 20;
    req.max_redirects = 3;
    auto r = http_client::perform(req);
    if (!r) return fail(r.error().message);
    if (r->status != 200) return fail(fmt::format("{} answered HTTP {}", address, r->status));
    return std::move(r->body);
  };
  auto manifest = fetch(url);
  if (!manifest) return fail("update check failed: " + manifest.error());
  // The suffix goes at the very end of the address, so the endpoint must be one that still names
  // the signature file after that.
  auto signature = fetch(url + ".sig");
  if (!signature) return fail("update check failed: the manifest has no signature: " + signature.error());
  // The signature covers the bytes as received. Verification must stay ahead of parsing, and the
  // manifest must not be reformatted before it.
  if (auto ok = mcp_installer::verify_signature(*manifest, *signature, *settings.signing_key); !ok)
    return fail("update check failed: the update manifest is not signed by the configured update key — no update is offered");
  const json j = json::parse(*manifest, nullptr, false);
  if (!j.is_object()) return fail("update check failed: the manifest is not a JSON object");
  const auto version = json_text(j, "version");
  if (!version) return fail("update check failed: the manifest has no \"version\"");
  const auto offered = parse_semver(*version);
  if (!offered) return fail(fmt::format("update check failed: the manifest's version '{}' is not a semantic version", *version));
  // Equal precedence is no offer either: a manifest of 1.4.0+b2 offers nothing to a running 1.4.0.
  if (semver_compare(*offered, *current) <= 0) return update_view_of(current_version, std::nullopt, std::nullopt, std::nullopt);
  return update_view_of(current_version, *version, json_text(j, "notes"), json_text(j, "pub_date"));
}

// A development build stops here, before any settings are read or a request is made.
Result<ordered_json> update_check() {
  if (current_channel() == UpdateChannel::Dev)
    return fail("the update check is only available in packaged builds (this is a development install)");
  return check_for_update(updater_settings(), QM_PROGRAM_VERSION);
}

std::string update_get_channel() { return std::string(channel_name(current_channel())); }

Result<ordered_json> update_get_prefs() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  ordered_json j;
  j["check_updates"] = user::load_user_config(*data).check_updates;
  return j;
}

// The whole input is validated before the data directory is located, so a bad request leaves the
// configuration untouched. Other keys in `prefs` are ignored.
Status update_set_prefs(const json& prefs) {
  if (!prefs.is_object()) return fail("invalid type: expected struct UpdatePrefs");
  auto it = prefs.find("check_updates");
  if (it == prefs.end()) return fail("missing field `check_updates`");
  if (!it->is_boolean()) return fail("invalid type for `check_updates`: expected a boolean");
  const bool value = it->get<bool>();
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  // Only this one field is assigned; the callback leaves the rest of the configuration it receives
  // as it was.
  auto saved = user::update_user_config(*data, [&](user::UserConfig& c) -> Status {
    c.check_updates = value;
    return {};
  });
  if (!saved) return fail(saved.error());
  return {};
}

}  // namespace quillmere::desktop_integration
