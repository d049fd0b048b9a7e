// Bringing office windows forward over X11 (the EWMH _NET_ACTIVE_WINDOW pager request, then a
// raise), and focusing a document: its known file is reopened in the editors first, then its
// window is activated by title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillmere::office_bridge {

Status focus_doc_blocking(const std::optional<std::string>& doc_id);
Status activate_doc_window(const std::string& title);
Status activate_most_recent();
Status activate_window_id(std::uint64_t id);
bool title_matches(std::string_view window_title, std::string_view doc_title);

}  // namespace quillmere::office_bridge
