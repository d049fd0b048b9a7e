// The asset protocol (asset://localhost/<percent-encoded absolute path>): lets pages load files of
// the data directory. Only regular files inside the asset scope are served; links are resolved
// first, so a link inside the scope that points outside it is refused like any outside path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_shell {

inline constexpr std::string_view kAssetScheme = "asset";

enum class AssetRefusal { BadRequest, OutsideScope, NotFound };

struct AssetError {
  AssetRefusal kind;
  std::string message;
};

// The canonical path of the file the request names, or why it is refused. `scope_roots` are the
// folders whose contents (everything below them) may be served; they need not be canonical.
std::expected<std::filesystem::path, AssetError> resolve_scoped_file(
    std::string_view raw_path, std::span<const std::filesystem::path> scope_roots);

inline std::expected<std::filesystem::path, AssetError> resolve_scoped_file(std::string_view raw_path,
                                                                            const std::filesystem::path& scope_root) {
  return resolve_scoped_file(raw_path, std::span<const std::filesystem::path>(&scope_root, 1));
}

// The folders the asset protocol serves from; the application may add folders while it runs.
// Thread-safe.
class AssetScope {
 public:
  // Allows `folder` and everything below it.
  void allow(std::filesystem::path folder);
  std::vector<std::filesystem::path> roots() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
};

// The asset scope of the process.
AssetScope& asset_scope();

// The byte range a "Range" header asks of a file of `size` bytes, as [first, last] inclusive:
// "bytes=a-b", "bytes=a-" and "bytes=-n" (the last n). Nullopt when there is no usable single range
// (absent, malformed, several ranges), which means the whole file; `unsatisfiable` is set when the
// range lies wholly past the end (answered with 416).
struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;
};
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size, bool& unsatisfiable);

// The policy of an asset answer whose type is a document that can run script (HTML, XHTML, SVG
// and other XML): a page of the data directory opened through the asset scheme would otherwise
// run its script with the asset origin and could read every file of the scope and send it out.
// Sandboxed (an opaque origin, no script), no requests but images and styles. Nothing for other
// types (pictures, media, text), which the web view never runs.
inline constexpr std::string_view kAssetDocumentPolicy =
    "sandbox; default-src 'none'; img-src asset: http://asset.localhost data:; "
    "style-src asset: http://asset.localhost 'unsafe-inline'";
std::optional<std::string_view> asset_document_policy(std::string_view mime_type);

// 400, 403 or 404 for a refusal.
int http_status(AssetRefusal kind);

}  // namespace quillmere::desktop_shell
