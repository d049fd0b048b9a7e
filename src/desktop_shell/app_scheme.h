// The application scheme (qm://localhost/...): serves the embedded front end. HTML pages carry the
// content-security policy with the script hashes of every script file and of the page's own
// inline scripts added to script-src. A key that is not in the table is not found (404); "/"
// means "/index.html".
#pragma once

#include <string_view>

#include "desktop_shell/embedded_assets.h"
#include "desktop_shell/scheme_request.h"

namespace quillmere::desktop_shell {

inline constexpr std::string_view kAppScheme = "qm";
inline constexpr std::string_view kAppOrigin = "qm://localhost";

// The policy an HTML page under `key` is served with.
std::string page_policy(const AssetTable& table, std::string_view key, std::string_view policy);

// The response for the raw (still percent-encoded) path of a request.
SchemeResponse serve_app_asset(const AssetTable& table, std::string_view raw_path, std::string_view policy);

}  // namespace quillmere::desktop_shell
