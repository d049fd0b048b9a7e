/*
 * Holds the naming and text rules of the backup archive. For an export, entry_name turns a path
 * into an entry name, is_denied filters by that name, and write_manifest_text serialises the
 * finished record. parse_manifest goes the other way, and entry_path_is_safe judges a name by its
 * text alone, without touching the disk.
 */
#include "backup/manifest.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "codec/codec.h"
#include "crypto/digest.h"
#include "utils/utf8.h"

namespace quillmere::backup {
namespace fs = std::filesystem;

bool is_denied(std::string_view name) {
  for (std::string_view entry : kDenyList) {
    if (name == entry) return true;
    // The separator test keeps longer names apart: `runtimes/x` is denied, `runtimes2` is not.
    if (name.size() > entry.size() && name.starts_with(entry) &&
        (name[entry.size()] == '/' || name[entry.size()] == '\\'))
      return true;
  }
  return false;
}

std::optional<std::string> entry_name(const fs::path& root, const fs::path& path) {
  const std::string r = root.native(), p = path.native();
  // Compares text only, so both paths must be spelled alike. With root `/data`, `/data/user/a`
  // gives `user/a`, while `/database/a` passes this prefix test and fails on the character after
  // it.
  if (p.size() <= r.size() || !p.starts_with(r)) return std::nullopt;
  std::size_t start = r.size();
  if (!r.ends_with('/')) {
    if (p[start] != '/') return std::nullopt;
    ++start;
  }
  std::string name = utils::utf8_lossy(std::string_view(p).substr(start));
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty()) return std::nullopt;
  return name;
}

bool entry_path_is_safe(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Whole components are compared, so `a/../b` is refused and `a..b` is not. The last component
  // sets `start` one past the size, which ends the loop.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = crypto::sha256(bytes);
  return crypto::hex_lower(digest);
}

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(nanos / 1'000'000'000);
  const long fraction = static_cast<long>(nanos % 1'000'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // 120,000,000 ns gives `.120`, 120,500,000 gives `.120500` and 1,234 gives `.000001234`; a whole
  // second adds nothing.
  if (fraction % 1'000'000 == 0) {
    if (fraction) text += fmt::format(".{:03}", fraction / 1'000'000);
  } else if (fraction % 1'000 == 0) {
    text += fmt::format(".{:06}", fraction / 1'000);
  } else {
    text += fmt::format(".{:09}", fraction);
  }
  return text + "+00:00";
}

Result<std::string> write_manifest_text(const BackupManifest& manifest) {
  try {
    return codec::write_pretty(manifest);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize the manifest: {}", e.what()));
  }
}

Result<BackupManifest> parse_manifest(std::string_view text) {
  auto manifest = codec::decode_text<BackupManifest>(text);
  if (!manifest) return fail(fmt::format("Failed to parse the manifest: {}", manifest.error()));
  // Version 0 is refused as well as newer ones. The check follows decoding, so text that does not
  // fit the record fails as a parse error first.
  if (manifest->format_version < 1 || manifest->format_version > kFormatVersion)
    return fail(fmt::format(
        "This backup uses format version {} which this build cannot read (up to {}). Update Quillmere first.",
        manifest->format_version, kFormatVersion));
  return std::move(*manifest);
}

}  // namespace quillmere::backup
