// generate_session_title: the session's own model names the conversation in 3 to 6 words from
// its first user message (and the first assistant answer when there is one); the title becomes
// the session's label (label source "generated") unless the user has named the session, the
// user-side index follows, and "qm-chat-label-changed" {session_id, label} is emitted.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::compaction {

using EmitEvent = std::function<void(std::string_view name, const nlohmann::json& payload)>;

// Nothing, or the error text of the first failing step.
Status generate_session_title(const EmitEvent& emit, std::string_view session_id);

}  // namespace quillmere::compaction
