// The asset protocol (asset://localhost/<percent-encoded absolute path>): lets pages load files of
// the data directory. Only regular files inside the asset scope are served; links are resolved
// first, so a link inside the scope that points outside it is refused like any outside path.
#pragma once

#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace quillmere::desktop_shell {

inline constexpr std::string_view kAssetScheme = "asset";

enum class AssetRefusal { BadRequest, OutsideScope, NotFound };

struct AssetError {
  AssetRefusal kind;
  std::string message;
};

// The canonical path of the file the request names, or why it is refused. `scope_root` is the
// folder whose contents may be served (it need not be canonical).
std::expected<std::filesystem::path, AssetError> resolve_scoped_file(std::string_view raw_path,
                                                                     const std::filesystem::path& scope_root);

// 400, 403 or 404 for a refusal.
int http_status(AssetRefusal kind);

}  // namespace quillmere::desktop_shell
