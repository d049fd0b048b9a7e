// Reading a session's HANDOFF.md back: for the UI (read_session_handoff) and as the seed of a
// continued session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ivra_chat/reading_requests.h"
#include "layout/data_folders.h"
#include "utils/api_response.h"

namespace quillmere::compaction {

inline constexpr std::size_t kContinuationSeedCap = 32000;  // characters

// {"session_id", "handoff": text or null}. An agent named in the request must be a member of
// the session (FORBIDDEN otherwise).
utils::ApiResponse read_session_handoff(ivra_chat::ReadSessionHandoffRequest request);
utils::ApiResponse read_session_handoff_in(const layout::DataDir& data,
                                           const ivra_chat::ReadSessionHandoffRequest& request);

// The session's handoff for a continued turn: none when missing, stale against the last
// message's stamp, unreadable or blank.
std::optional<std::string> continuation_handoff_for(const std::filesystem::path& session,
                                                    const std::optional<std::string>& last_message_ts);

// The seed sent by the UI when it has at most kContinuationSeedCap characters; otherwise (and
// without one) the session's own handoff.
std::optional<std::string> sanitize_continuation_seed(const std::optional<std::string>& seed,
                                                      const std::optional<std::string>& own_handoff);

}  // namespace quillmere::compaction
