// Bringing office windows forward over X11 (the EWMH _NET_ACTIVE_WINDOW pager request, then a
// raise), and focusing a document: its known file is reopened in the editors first, then its
// window is activated by title.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere::office_bridge {

// Why a window could not be brought forward: no office window is on screen, the X display
// cannot be reached (none, or a session without X11), or the X server refused a request. The
// kind is what the page words; the text is for logs and agents.
enum class FocusFailure { NoWindow, NoDisplay, WindowSystem };
struct FocusError {
  FocusFailure kind;
  std::string text;
};
using FocusStatus = std::expected<void, FocusError>;
// The kind as the page receives it: "no_window", "no_display" or "window_system".
std::string_view focus_failure_code(FocusFailure kind);

FocusStatus focus_doc_blocking(const std::optional<std::string>& doc_id);
FocusStatus activate_doc_window(const std::string& title);
FocusStatus activate_most_recent();
FocusStatus activate_window_id(std::uint64_t id);
bool title_matches(std::string_view window_title, std::string_view doc_title);

}  // namespace quillmere::office_bridge
