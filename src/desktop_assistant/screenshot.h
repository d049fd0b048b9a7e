// The take_screenshot tool: the whole desktop captured by the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot on the session bus, spoken in-process over GDBus), so the
// same road serves X11 and Wayland. The picture stays where the portal saved it; the chat shows
// it from its path on the tool card.
//
// A capture is sent to a remote model, and many desktops answer the portal without asking the
// user, so every call needs the user's approval on its card before the portal is asked.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/api_response.h"
#include "utils/result.h"

namespace quillmere::desktop_assistant {

inline constexpr std::chrono::seconds kPortalWait{120};

struct ScreenshotRequest {
  std::string target;  // trimmed, lower-cased; the whole desktop is captured whatever it says
};

ScreenshotRequest parse_request(const nlohmann::json& params);
// {height, note, path, width}; `wait` bounds the portal's answer (its dialog may be open).
Result<nlohmann::json> capture(const ScreenshotRequest& request, const std::optional<utils::ApprovalProof>& approval,
                               std::stop_token stop = {}, std::chrono::milliseconds wait = kPortalWait);

// The URI of a granted capture, or the text of the portal's answer code.
Result<std::string> parse_portal_response(std::uint32_t code, const std::map<std::string, std::string>& results);
// A file URI's path, percent-decoded; another scheme is refused.
Result<std::string> screenshot_uri_to_path(std::string_view uri);
// Width and height from a PNG's IHDR; none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(const std::string& path);

}  // namespace quillmere::desktop_assistant
