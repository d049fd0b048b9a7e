// The application scheme (qm://localhost/...): serves the embedded front end. HTML pages carry the
// content-security policy with the script hashes of every script file and of the page's own
// inline scripts added to script-src. A key that is not in the table is not found (404); "/"
// means "/index.html".
#pragma once

#include <string>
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

// A screen the main page can show as markup before any script runs (first run or the lock
// screen), as the account stands when the page is served.
struct FirstScreen {
  std::string screen;    // "first-run" | "lock"
  std::string language;  // the interface language, "de"
  std::string name;      // whom the lock screen greets
};

// The markup of each such screen is drawn by the page's build, one asset a screen and language.
std::string first_screen_key(std::string_view screen, std::string_view language);
// Where that markup names the user.
inline constexpr std::string_view kFirstScreenNameSlot = "@@qm-login-name@@";

// The main page with `first`'s markup inside the page's element, which says which screen it holds
// and whom it greets, the document in the markup's language (English when the table has none in
// the asked one), the name put in as text. The page as it is when the table has no markup for the
// screen or the page has no empty element to hold it.
std::string page_with_first_screen(const AssetTable& table, std::string page, const FirstScreen& first);

// Whether the raw path names the main page: "/", "/index.html" (or nothing).
bool is_main_page_path(std::string_view raw_path);

// serve_app_asset, with the main page showing `first`.
SchemeResponse serve_main_page(const AssetTable& table, std::string_view raw_path, std::string_view policy,
                               const FirstScreen& first);

}  // namespace quillmere::desktop_shell
