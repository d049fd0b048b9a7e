// How a window of the shell looks and what it shows: the configured "main" window, and windows the
// front end opens (plugin:webview|create_webview_window) with options
//   {label, url, title, width, height, minWidth, minHeight, center, resizable, maximizable,
//    decorations, transparent, visible, focus}
// either at the top level of the arguments or under "options". A window shows a page of the
// application only: its url is a path of the embedded front end ("settings.html", "/a/b.html") or a
// qm://localhost/ address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_shell {

struct WindowConfig {
  std::string label;
  std::string url;  // an application page: qm://localhost/...
  std::string title = "Quillmere";
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
};

// "main": 560 x 1080, at least 480 x 400, centred, resizable, not maximizable, no frame or title
// bar, transparent, showing index.html.
WindowConfig main_window_config();

// Letters, digits and "-", "/", ":", "_"; not empty.
bool valid_window_label(std::string_view label);

// The application address of a page named by the front end, or why it is refused.
Result<std::string> app_page_url(std::string_view url);

Result<WindowConfig> window_config_from_args(const nlohmann::json& args);

}  // namespace quillmere::desktop_shell
