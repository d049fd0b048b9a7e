// The download of a companion-app package, kept only when it is the one its release vouches for:
// the checksum list "SHA256SUMS.txt" must be signed by the release key configured in the
// installer's settings (an Ed25519 signature in "SHA256SUMS.txt.sig"), and the package's SHA-256
// must be the one that list gives for its file name.
//
// The package streams into "<name>.partial" in the download folder <data>/tmp/tessel-installs,
// hashed as it is written, and is renamed to its name only once its digest matches; a mismatch
// deletes it. The folder must be a real folder of this user that nobody else can write to, as
// the package goes from there to the package manager running as administrator. Progress and cancellation go through the install's job: a cancel ends the transfer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "jobs/job_registry.h"

namespace quillmere::mcp_installer {

inline constexpr std::string_view kSignatureSuffix = ".sig";
// No companion package comes near this; a larger body is refused rather than filling the disk.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} << 30;

using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// <data>/tmp/tessel-installs, or "QuillmereData directory not found.".
Result<std::filesystem::path> temp_root();

// The lower-cased digest that the checksum list gives for `file`, or the "not listed" error.
Result<std::string> expected_hash(std::string_view sums_text, std::string_view file);

// Success when `signature` (64 raw bytes, or their Base64 text) is a valid Ed25519 signature of
// `signed_text` by `public_key_pem`.
Status verify_signature(std::string_view signed_text, std::string_view signature, std::string_view public_key_pem);

// Fetches `url` into the download folder as `file` (see above); gives the verified file's path.
Result<std::filesystem::path> download_and_verify(const std::string& url, const std::string& file,
                                                  const std::string& expected_sha256, const DownloadProgress& progress,
                                                  jobs::Job& job);

}  // namespace quillmere::mcp_installer
