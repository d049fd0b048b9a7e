// A session's action log, `action_log.jsonl` in the session folder: the line
// "QUILLMERE_ACTION_LOG_V2", then one event per line in the order appended, each line the
// event's compact JSON sealed on its own and written in Base64 (plain only where plain writes
// are allowed: before any account exists). Older logs (one event JSON per line, possibly one
// whole blob) are read and converted on the first append.
//
// Soundness: appends and rewrites of one session run under its SessionLock; a torn last line
// (a writer that died mid-append) is cut before the next append; a truncation carries lines it
// cannot read (sealed while the vault is locked, damaged) over verbatim and replaces the file
// through a temporary file and a rename. The cache of read logs is bounded and purged when the
// vault locks. Background failures go to standard error tagged "[SPEC_247]" or "[SPEC_274]".
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chat_store/action_log_event.h"
#include "crypto/master_key.h"
#include "utils/result.h"

namespace quillmere::chat_store {

inline constexpr std::string_view kActionLogHeader = "QUILLMERE_ACTION_LOG_V2";

std::filesystem::path action_log_path(const std::filesystem::path& session);

// The events of the log (none when missing or unreadable; lines that do not read are skipped).
std::vector<ActionLogEvent> load_action_log(const std::filesystem::path& session);
// Appends the events, in order, with one write.
void append_action_log_events(const std::filesystem::path& session, const std::vector<ActionLogEvent>& events);
// Removes the steps of the removed turns and runs, their thinking markers and the updates of
// their tool calls.
void truncate_action_log(const std::filesystem::path& session, const std::set<std::string>& removed_turns,
                         const std::set<std::string>& removed_runs);

// Re-seals V2 log bytes for a password change: each sealed line opened with `old_key` and
// sealed with `new_key`, every other line unchanged.
Result<std::string> reseal_action_log(const std::filesystem::path& path, std::string_view bytes,
                                      crypto::KeyView old_key, crypto::KeyView new_key);

// Drops every cached log (the vault locked).
void purge_action_log_cache();

// The commands. Failures are plain texts: "QuillmereData directory not found.", an id that is
// no single path component or an agent reference that does not pass the check.
Result<std::vector<ActionLogEvent>> get_session_action_log(const std::string& session_id, const std::string& agentname);
Status append_session_action_events(const std::string& session_id, const std::string& agentname,
                                    const std::vector<ActionLogEvent>& events);

}  // namespace quillmere::chat_store
