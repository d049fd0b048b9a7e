#include "desktop_shell/asset_protocol.h"

#include <system_error>

#include "desktop_shell/scheme_request.h"

namespace quillmere::desktop_shell {

namespace fs = std::filesystem;

std::expected<fs::path, AssetError> resolve_scoped_file(std::string_view raw_path, const fs::path& scope_root) {
  // The page writes the whole path as one encoded segment after the host: "/%2Fhome%2F...".
  std::string_view encoded = raw_path;
  if (encoded.starts_with('/')) encoded.remove_prefix(1);
  auto decoded = percent_decode(encoded);
  if (!decoded) return std::unexpected(AssetError{AssetRefusal::BadRequest, decoded.error()});
  fs::path requested(*decoded);
  if (!requested.is_absolute()) {
    return std::unexpected(AssetError{AssetRefusal::BadRequest, "asset path must be absolute"});
  }
  std::error_code ec;
  fs::path root = fs::canonical(scope_root, ec);
  if (ec) return std::unexpected(AssetError{AssetRefusal::OutsideScope, "path not allowed by the asset scope"});
  // Judge the lexical path first, so that a missing file outside the scope is refused rather than
  // reported as missing (the answer must not tell which outside files exist).
  fs::path lexical = requested.lexically_normal();
  fs::path target = fs::canonical(requested, ec);
  auto inside = [&root](const fs::path& p) {
    fs::path rel = p.lexically_relative(root);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
  };
  if (ec) {
    fs::path lexical_root = scope_root.lexically_normal();
    bool lexically_inside = [&] {
      fs::path rel = lexical.lexically_relative(lexical_root);
      if (!rel.empty() && rel != "." && *rel.begin() != "..") return true;
      rel = lexical.lexically_relative(root);
      return !rel.empty() && rel != "." && *rel.begin() != "..";
    }();
    if (!lexically_inside) {
      return std::unexpected(AssetError{AssetRefusal::OutsideScope, "path not allowed by the asset scope"});
    }
    return std::unexpected(AssetError{AssetRefusal::NotFound, "file not found"});
  }
  if (!inside(target)) {
    return std::unexpected(AssetError{AssetRefusal::OutsideScope, "path not allowed by the asset scope"});
  }
  if (!fs::is_regular_file(target, ec)) {
    return std::unexpected(AssetError{AssetRefusal::NotFound, "not a file"});
  }
  return target;
}

int http_status(AssetRefusal kind) {
  switch (kind) {
    case AssetRefusal::BadRequest: return 400;
    case AssetRefusal::OutsideScope: return 403;
    case AssetRefusal::NotFound: return 404;
  }
  return 400;
}

}  // namespace quillmere::desktop_shell
