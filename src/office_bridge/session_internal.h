// What the session's two halves (session.cpp: state and snapshots; session_identity.cpp: file
// identity) share and nobody else uses.
#pragma once

#include <optional>
#include <string>

namespace quillmere::office_bridge::detail {

// Takes the newest pending open (of the last 10 s) whose file name, lower-cased, is the title.
std::optional<std::string> take_pending_open(const std::string& lowered_title);
void clear_scan_cache();

}  // namespace quillmere::office_bridge::detail
