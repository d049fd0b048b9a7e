// The outside texts the companion-app installer reads: os-release files, release checksum lists,
// the forge's tag addresses, an app's version line, a failed package run's
// output and a release signature. The first byte chooses the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mcp_installer/package_install.h"
#include "mcp_installer/release.h"
#include "mcp_installer/verified_download.h"

namespace mi = quillmere::mcp_installer;

namespace {

// A fixed Ed25519 public key, so the signature reader runs to the verification itself.
constexpr std::string_view kKey =
    "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAdIOpVZgC4txhc/WWvCllsTKTapKKfl3bfhqV+iOf2dM=\n-----END PUBLIC KEY-----\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view half = text.substr(text.size() / 2);
  switch (data[0] % 6) {
    case 0: (void)mi::parse_os_release(text); break;
    case 1: (void)mi::expected_hash(text, half); break;
    case 2: (void)mi::version_from_tag_url(text); break;
    case 3:
      if (auto v = mi::version_in_text(text)) (void)(*v <=> *v);
      (void)mi::is_current(std::string(text), half);
      break;
    case 4: (void)mi::classify_install_failure(text, half); break;
    default: (void)mi::verify_signature(text, half, kKey); break;
  }
  return 0;
}
