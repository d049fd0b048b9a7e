// Links, files and folders handed to the desktop, and media files read for the page.
//
// open_external_url: any http(s) address with a host (the desktop assistant's check), to xdg-open.
// open_url_in_browser: only the program's contact mailto: link or an https address on one of the
//   program's own hosts (a build setting), to xdg-open.
// open_file_in_os_default_app: an existing regular file, to xdg-open.
// reveal_file_in_manager / open_in_os_file_manager: the desktop's file manager, through its
//   D-Bus interface (ShowItems / ShowFolders) where one answers, else xdg-open on the folder.
// A path holding ".." anywhere is refused. xdg-open is started and never waited for.
//
// read_media_file: the bytes of a file inside the data directory, a registered workspace or a
//   path the user picked in a dialog (links resolved first); anything else is refused. It answers
//   {"mime": <sniffed type or null>, "base64": <bytes>} or, on failure, the text of the failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_integration {

// Nothing when the address may go to the browser from open_url_in_browser, else the reason.
Status browser_url_allowed(std::string_view url);
std::optional<std::string_view> guess_mime_from_bytes(std::string_view bytes);

Status open_external_url(const std::string& url);
Status open_url_in_browser(const std::string& url);
Status open_file_in_os_default_app(const std::string& path);
Status reveal_file_in_manager(const std::string& path);
Status open_in_os_file_manager(const std::string& path);
nlohmann::json read_media_file(const std::string& path);

}  // namespace quillmere::desktop_integration
