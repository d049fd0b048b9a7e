// The session manifest file, the user-side index entry and the per-session lock.
//
// `manifest.json` holds the SessionManifest as pretty JSON text, sealed whole while the vault
// is unlocked. The index entry `user/SESSIONS/<id>/manifest.json` repeats what finding and
// listing a session needs: the ten keys session_id, agentname, label, created_at, updated_at,
// workspace_scope, workspace_id, last_workspace_id (null when absent), archived and
// agent_members, written pretty with the keys sorted.
//
// SessionLock serialises the read-change-write of one session (messages, manifest, totals):
// it takes the sealed-I/O gate first, then the session folder's lock, the order a password
// change relies on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/session_manifest_reader.h"
#include "layout/data_folders.h"
#include "user/file_lock.h"
#include "utils/result.h"

namespace quillmere::chat_store {

// Failures: "Failed to read session manifest: {e}", "Invalid UTF-8 in session manifest: {e}",
// "Invalid session manifest: {e}".
Result<agents::SessionManifest> load_manifest(const std::filesystem::path& session);
// Failure: "Failed to write manifest: {e}".
Status save_manifest(const std::filesystem::path& session, const agents::SessionManifest& manifest);

// The index entry's JSON text for a manifest.
std::string user_side_index_text(const agents::SessionManifest& manifest);
// Writes the session's index entry from its manifest. Failure: the sealed writer's text.
Status write_user_side_index(const layout::DataDir& data, const agents::SessionManifest& manifest);

// The first record of a new session: its manifest (no provider or model yet, created and updated
// now, the agent as its only member, zero totals) and its index entry. Failure: the first
// writer's text (the manifest's, then the index entry's).
Status bootstrap_new_session_record(const layout::DataDir& data, const std::filesystem::path& session,
                                    std::string_view session_id, std::string_view agent, std::string label,
                                    const std::optional<std::string>& workspace_scope,
                                    const std::optional<std::string>& workspace_id);

// The index entry as the agents' session list and purge read it (installed as their reader):
// the record and the stored object; none when it cannot be read, opened or parsed as a
// SessionManifest, or is not a JSON object.
std::optional<agents::StoredSessionManifest> read_index_entry(const std::filesystem::path& manifest_path);

class SessionLock {
 public:
  explicit SessionLock(const std::filesystem::path& session) : lock_(session) {}

 private:
  user::FileUpdateLock lock_;
};

}  // namespace quillmere::chat_store
