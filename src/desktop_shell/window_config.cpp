#include "desktop_shell/window_config.h"

#include <cctype>

#include "desktop_shell/app_paths.h"
#include "desktop_shell/app_scheme.h"
#include "desktop_shell/ipc_request.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

WindowConfig main_window_config() {
  WindowConfig c;
  c.label = std::string(kMainWindowLabel);
  c.url = std::string(kAppOrigin) + "/index.html";
  c.title = std::string(kProductName);
  c.width = 560;
  c.height = 1080;
  c.min_width = 480;
  c.min_height = 400;
  c.center = true;
  c.resizable = true;
  c.maximizable = false;
  c.decorations = false;
  c.transparent = true;
  return c;
}

bool valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

Result<std::string> app_page_url(std::string_view url) {
  std::string address;
  if (url.find("://") != std::string_view::npos) {
    address = std::string(url);
  } else {
    // A path of the front end; "//host/x" would name another host.
    if (url.starts_with("//") || url.find(':') != std::string_view::npos) {
      return fail("windows show the application's own pages only: " + std::string(url));
    }
    address = std::string(kAppOrigin) + (url.starts_with('/') ? "" : "/") + std::string(url);
  }
  if (!is_app_page(address)) return fail("windows show the application's own pages only: " + std::string(url));
  return address;
}

namespace {

constexpr const char* kCommand = "plugin:webview|create_webview_window";

std::unexpected<std::string> bad(const char* key, const char* expected) {
  return fail("invalid args `" + std::string(key) + "` for command `" + kCommand + "`: expected " + expected);
}

Status take_bool(const json& o, const char* key, bool& out) {
  if (!o.contains(key) || o[key].is_null()) return {};
  if (!o[key].is_boolean()) return bad(key, "a boolean");
  out = o[key].get<bool>();
  return {};
}

Status take_size(const json& o, const char* key, int& out) {
  if (!o.contains(key) || o[key].is_null()) return {};
  if (!o[key].is_number()) return bad(key, "a number");
  double v = o[key].get<double>();
  if (!(v >= 1 && v <= 100000)) return bad(key, "a size from 1 to 100000");
  out = static_cast<int>(v);
  return {};
}

}  // namespace

Result<WindowConfig> window_config_from_args(const json& args) {
  if (!args.is_object()) return fail(std::string("invalid args for command `") + kCommand + "`: expected an object");
  json o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  if (!o.contains("label") && args.contains("label")) o["label"] = args["label"];
  WindowConfig c;
  if (!o.contains("label") || !o["label"].is_string() || !valid_window_label(o["label"].get<std::string>())) {
    return fail(std::string("invalid args `label` for command `") + kCommand +
                "`: letters, digits, '-', '/', ':' and '_' only, not empty");
  }
  c.label = o["label"].get<std::string>();
  std::string url = "index.html";
  if (o.contains("url") && !o["url"].is_null()) {
    if (!o["url"].is_string()) return bad("url", "a string");
    url = o["url"].get<std::string>();
  }
  auto address = app_page_url(url);
  if (!address) return fail(address.error());
  c.url = *address;
  if (o.contains("title") && !o["title"].is_null()) {
    if (!o["title"].is_string()) return bad("title", "a string");
    c.title = o["title"].get<std::string>();
  }
  int min_width = 0, min_height = 0;
  for (Status s : {take_size(o, "width", c.width), take_size(o, "height", c.height),
                   take_size(o, "minWidth", min_width), take_size(o, "minHeight", min_height),
                   take_bool(o, "center", c.center), take_bool(o, "resizable", c.resizable),
                   take_bool(o, "maximizable", c.maximizable), take_bool(o, "decorations", c.decorations),
                   take_bool(o, "transparent", c.transparent), take_bool(o, "visible", c.visible),
                   take_bool(o, "focus", c.focus)}) {
    if (!s) return fail(s.error());
  }
  if (min_width > 0) c.min_width = min_width;
  if (min_height > 0) c.min_height = min_height;
  return c;
}

}  // namespace quillmere::desktop_shell
