// compact_session: a session whose history has grown long is compacted. The older messages are
// summarised by a model through a ladder of rungs (one call for a summary and a handoff; a
// handoff-only retry with a salvaged summary; an extractive summary built locally; a final
// content gate), stay in the messages file marked as compacted, and are followed by one system
// message carrying the summary and the newest messages kept verbatim (at most 20000 estimated
// tokens). The session folder gets summary.md and HANDOFF.md; their previous versions move to
// summary_archive/ under the previous compaction's stamp.
//
// Soundness beyond the plain order of steps:
// - the model calls run without the session lock; the rewrite then runs under it on the messages
//   as they are at that moment, so a message stored meanwhile is kept after the summary. When
//   the summarised messages themselves changed meanwhile (edited, truncated), nothing is written
//   and the command fails with kSessionChanged.
// - the files change in the order: archive copies, HANDOFF.md, summary.md, messages, manifest.
//   A failed handoff or messages write puts the earlier HANDOFF.md and summary.md back and
//   removes the archive copies it made, so no session is left half compacted.
// - an archive entry is never replaced: a taken name gets "-2", "-3", ... before its extension.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivra_chat/chat_message.h"
#include "ivra_chat/management_requests.h"
#include "layout/data_folders.h"
#include "utils/api_response.h"

namespace quillmere::compaction {

inline constexpr std::string_view kSessionChanged =
    "The session changed while it was being compacted; nothing was compacted. Try again.";
inline constexpr std::uint64_t kKeptTailTokens = 20000;

// "Assistant", "System note", or "User" for every other role.
std::string_view transcript_role_label(std::string_view role);

// The text the model summarises: earlier summaries in their own section, the other messages as
// "Label: content" turns inside a fence that no backtick run of theirs can close.
std::string build_compaction_transcript(const std::vector<ivra_chat::ChatMessage>& messages);

// How many of the oldest messages are summarised: all but the longest run of newest messages
// whose estimated tokens total at most kKeptTailTokens; at least one.
std::size_t summarised_count(const std::vector<ivra_chat::ChatMessage>& messages);

utils::ApiResponse compact_session(ivra_chat::CompactSessionRequest request);

// Told (data directory, session id, trigger) after every successful compaction, so the agent
// memory ingests the session in the background; nothing is told while none is set.
using IngestionSink = std::function<void(const layout::DataDir& data, const std::string& session_id,
                                         const std::string& trigger)>;
void set_ingestion_sink(IngestionSink sink);

}  // namespace quillmere::compaction
