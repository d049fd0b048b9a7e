// Texts from outside the program: what the clipboard holds (a URI list, copied files), an
// os-release file, the update manifest's version and the changelog. Each reader must end with a
// value, never crash or read outside its input; decoded paths are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop_integration/changelog.h"
#include "desktop_integration/clipboard.h"
#include "desktop_integration/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::desktop_integration;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& path : parse_clipboard_text(to_utf8_lossy(text))) {
    if (to_utf8_lossy(path) != path) __builtin_trap();
  }
  if (to_utf8_lossy(decode_uri(text)) != decode_uri(text)) __builtin_trap();
  (void)channel_of(text, false);
  if (auto v = parse_semver(text)) {
    if (semver_compare(*v, *v) != 0) __builtin_trap();
  }
  const auto versions = parse_changelog_versions(text);
  if (versions.size() >= 2) (void)changelog_slice(versions, versions.back().version, versions.front().version);
  (void)version_lt(text.substr(0, size / 2), text.substr(size / 2));
  return 0;
}
