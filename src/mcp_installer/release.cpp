/*
 * Finds out which release of an app fits this machine and where to download it. The os-release
 * text decides the package format, and the processor type is fixed when the program is built. The
 * latest version is read from the address where the forge's "latest" page redirects, then cached.
 * The same strict version grammar vets that tag and reads the installed program's version text, so
 * the two can be compared.
 */
#include "mcp_installer/release.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "utils/utf8.h"

namespace quillmere::mcp_installer {
namespace {

using namespace std::chrono_literals;

constexpr auto kCacheLife = 600s;
constexpr auto kLookupLimit = 10s;
constexpr int kLookupRedirects = 4;
constexpr std::size_t kMaxVersionText = 64;
constexpr std::size_t kMaxNumbers = 4;
// Nine digits stay far below the 64-bit limit, so an accepted number cannot have overflowed.
constexpr std::size_t kMaxNumberDigits = 9;

// Only one lookup is remembered: asking for another app or origin replaces it.
struct CacheEntry {
  std::string origin;
  std::string app_id;
  std::string version;
  std::chrono::steady_clock::time_point fetched_at;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
// Hold cache_mutex() while using the returned reference.
std::optional<CacheEntry>& cache() {
  static std::optional<CacheEntry> entry;
  return entry;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_suffix_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
}

}  // namespace

std::string_view asset_word(Arch arch) { return arch == Arch::Aarch64 ? "aarch64" : "x86_64"; }
std::string_view extension(BuildFormat format) { return format == BuildFormat::Rpm ? "rpm" : "deb"; }

Machine detect_machine(const std::filesystem::path& os_release) {
#if defined(__aarch64__)
  constexpr Arch arch = Arch::Aarch64;
#else
  constexpr Arch arch = Arch::X86_64;
#endif
  return {detect_distro_base(os_release), arch};
}

DistroBase detect_distro_base(const std::filesystem::path& os_release) {
  auto text = fsio::read_file(os_release);
  // A file that is unreadable or not valid UTF-8 counts as an unsupported system, not as an error.
  if (!text || !utils::is_valid_utf8(*text)) return DistroBase::Unsupported;
  return parse_os_release(*text);
}

// ID_LIKE is searched for the family names, and Debian is tested before the RPM families.
// ID=linuxmint with ID_LIKE="ubuntu debian" gives DebianBase through ID_LIKE alone. Keys must
// match exactly, so VERSION_ID is not mistaken for ID, and a repeated key keeps its last value.
DistroBase parse_os_release(std::string_view text) {
  std::string id, id_like;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string value = trim(line.substr(eq + 1));
    const auto first = value.find_first_not_of('"');
    // A value made only of quotes becomes empty here; otherwise the search from the end is sure to
    // find a character.
    value = first == std::string::npos ? std::string{} : value.substr(first, value.find_last_not_of('"') - first + 1);
    if (key == "ID_LIKE") id_like = std::move(value);
    else if (key == "ID") id = std::move(value);
  }
  if (contains(id_like, "debian") || contains(id_like, "ubuntu") || id == "debian" || id == "ubuntu")
    return DistroBase::DebianBase;
  for (std::string_view word : {"fedora", "rhel", "suse", "opensuse", "centos"})
    if (contains(id_like, word) || contains(id, word)) return DistroBase::RpmBase;
  return DistroBase::Unsupported;
}

// The choice rests on the distro base alone; the profile does not influence it.
std::optional<BuildFormat> build_choice(const mcp_host::TesselProfile&, DistroBase base) {
  switch (base) {
    case DistroBase::DebianBase: return BuildFormat::Deb;
    case DistroBase::RpmBase: return BuildFormat::Rpm;
    case DistroBase::Unsupported: break;
  }
  return std::nullopt;
}

// Missing numbers count as zero, so 1.2 and 1.2.0 rank equal. With equal numbers, a version
// without a suffix ranks above one with it: 1.2.0 is newer than 1.2.0-rc.1. Two suffixes compare
// as plain text.
std::strong_ordering Version::operator<=>(const Version& other) const {
  const std::size_t n = std::max(numbers.size(), other.numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t a = i < numbers.size() ? numbers[i] : 0;
    const std::uint64_t b = i < other.numbers.size() ? other.numbers[i] : 0;
    if (a != b) return a <=> b;
  }
  if (suffix.empty() != other.suffix.empty()) return suffix.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return suffix.compare(other.suffix) <=> 0;
}

// Accepts one to four dot-separated numbers, then optionally "-" and a suffix of letters, digits
// and dots. "1.12.0-rc.2" gives the numbers 1, 12, 0 and the suffix "rc.2"; "1." is refused
// because no digit follows the dot. The original text is kept beside the parsed parts.
std::optional<Version> parse_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionText) return std::nullopt;
  Version v;
  v.text = std::string(text);
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    std::uint64_t n = 0;
    while (i < text.size() && is_digit(text[i])) n = n * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    // Refuses an empty run of digits, a run that is too long and a fifth number. A long run may
    // wrap while it is summed, but it is rejected here before the value is used.
    if (i == start || i - start > kMaxNumberDigits || v.numbers.size() == kMaxNumbers) return std::nullopt;
    v.numbers.push_back(n);
    if (i == text.size()) return v;
    if (text[i] == '.') {
      ++i;
      continue;
    }
    if (text[i] != '-') return std::nullopt;
    const std::string_view suffix = text.substr(i + 1);
    if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), is_suffix_char)) return std::nullopt;
    v.suffix = std::string(suffix);
    return v;
  }
}

// Returns the first word that parses, after removing one leading "v" and any trailing dots: "demo
// v1.4.2." gives 1.4.2. A lone number is also a version, so "demo 2 1.4.2" gives 2.
std::optional<Version> version_in_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::string_view(" \t\r\n,;()[]").find(text[i]) != std::string_view::npos) ++i;
    std::size_t end = i;
    while (end < text.size() && std::string_view(" \t\r\n,;()[]").find(text[end]) == std::string_view::npos) ++end;
    std::string_view word = text.substr(i, end - i);
    if (!word.empty() && (word.front() == 'v' || word.front() == 'V')) word.remove_prefix(1);
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    if (auto v = parse_version(word)) return v;
    i = end;
  }
  return std::nullopt;
}

// A missing or unreadable version on either side means not current. An installed version newer
// than the release counts as current.
bool is_current(const std::optional<std::string>& installed, std::string_view latest) {
  if (!installed) return false;
  const auto have = version_in_text(*installed);
  const auto want = parse_version(latest);
  return have && want && *have >= *want;
}

std::string repo_name(std::string_view app_id) {
  return app_id == kLauncherAppId ? std::string("tessel-launcher") : std::string(app_id);
}

// The file name uses the app id, not the repository name: "demo", "1.2.0", X86_64 and "deb" give
// "demo-1.2.0-linux-x86_64.deb".
AssetNames asset_names(std::string_view app_id, std::string_view version, Arch arch, std::string_view ext) {
  return {fmt::format("{}-{}-linux-{}.{}", app_id, version, asset_word(arch), ext), std::string(kSumsName)};
}

// Pass the version without its "v", because the tag part of the address adds one.
std::string asset_url(std::string_view origin, std::string_view app_id, std::string_view version,
                      std::string_view file) {
  return fmt::format("{}/{}/{}/releases/download/v{}/{}", origin, kReleaseOrg, repo_name(app_id), version, file);
}

// An address ending in "/tag/v1.4.2" gives "1.4.2". Without a "/tag/" part, the lookup fails.
Result<std::string> version_from_tag_url(std::string_view url) {
  const auto at = url.rfind("/tag/");
  if (at != std::string_view::npos) {
    std::string_view tag = url.substr(at + 5);
    while (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
    // The strict grammar also refuses "latest", an empty tag and anything a file name must not hold.
    if (parse_version(tag)) return std::string(tag);
  }
  return fail(fmt::format("could not read the latest tag from {}", url));
}

// The lock is not held during the network request, so a slow lookup does not block other callers.
// Two callers may therefore both ask the forge, and the last to finish fills the cache. Failures
// are not stored, so the next call tries again.
Result<std::string> latest_version(std::string_view origin, std::string_view app_id, std::stop_token stop) {
  {
    std::lock_guard lock(cache_mutex());
    const auto& entry = cache();
    if (entry && entry->origin == origin && entry->app_id == app_id &&
        std::chrono::steady_clock::now() - entry->fetched_at < kCacheLife)
      return entry->version;
  }
  const std::string repo = repo_name(app_id);
  http_client::Request request;
  request.url = fmt::format("{}/{}/{}/releases/latest", origin, kReleaseOrg, repo);
  request.total_timeout = kLookupLimit;
  request.connect_timeout = kLookupLimit;
  request.idle_timeout = kLookupLimit;
  request.max_redirects = kLookupRedirects;
  // Only where the redirects end matters: the body is never read.
  auto opened = http_client::open_stream(request, stop);
  if (!opened) return fail(fmt::format("release check failed for {}: {}", repo, opened.error().message));
  // Refers into `opened`, which must stay alive until the final address has been read.
  const http_client::Stream& answer = **opened;
  if (answer.status() >= 400)
    return fail(fmt::format("release check failed for {}: HTTP status {}", repo, answer.status()));
  auto version = version_from_tag_url(answer.final_url());
  if (!version) return version;
  std::lock_guard lock(cache_mutex());
  cache() = CacheEntry{std::string(origin), std::string(app_id), *version, std::chrono::steady_clock::now()};
  return version;
}

void clear_release_cache_for_tests() {
  std::lock_guard lock(cache_mutex());
  cache().reset();
}

}  // namespace quillmere::mcp_installer
