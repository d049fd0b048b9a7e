// Fetching files from the web for the editor window: an image as one data: URL (at most
// kImageCapBytes - 1 bytes), and a download saved where the user chooses. Each is one plain GET
// without headers of the program's own, to a public address only (http_client's public_only):
// an address of this computer or of its network fails as the request does, with the words of the
// refusal ("Fetch failed: the address 127.0.0.1 is not public (loopback)").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillmere::thimra_editor {

inline constexpr std::size_t kImageCapBytes = 10 * 1024 * 1024;
// The largest download kept when the editor settings name none under kDownloadLimitKey.
inline constexpr std::uint64_t kDefaultDownloadLimitBytes = std::uint64_t{256} << 20;
inline constexpr const char* kDownloadLimitKey = "downloadMaxBytes";

struct RemoteOptions {
  std::optional<std::string> ca_file;  // tests only: trust this CA file
};

Result<std::string> fetch_remote_image(const std::string& url, const RemoteOptions& options = {});

// Downloads the whole body (at most the editor settings' kDownloadLimitBytes, else
// kDefaultDownloadLimitBytes) before the "Save Image" dialog opens; the chosen file is then written
// through a temporary sibling. Null when the user cancelled (nothing is written).
Result<std::optional<std::string>> download_remote_file_to_device(const std::string& url,
                                                                  std::optional<std::string> default_name,
                                                                  const RemoteOptions& options = {});

// The download limit from the editor settings (a positive whole number of bytes), else the default.
std::uint64_t download_limit_bytes();

}  // namespace quillmere::thimra_editor
