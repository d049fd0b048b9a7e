// What the agent operations read of a chat session's manifest.json in user/SESSIONS: the fields
// of the session list and of the agent purge. The manifest is read through the encrypted-file
// layer; it counts as a manifest only when it is a JSON object whose session_id, agentname,
// label, created_at and updated_at are strings. The whole document is kept so that a rewrite
// keeps every key the session store wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::agents {

struct SessionManifestView {
  std::string session_id;
  std::string agentname;
  std::string label;
  std::string created_at;
  std::string updated_at;
  std::uint64_t message_count = 0;
  std::optional<std::string> workspace_scope;
  std::optional<std::string> workspace_id;
  std::optional<std::string> last_workspace_id;
  std::optional<std::string> ephemeral_folder_path;
  bool archived = false;
  std::vector<std::string> agent_members;
  nlohmann::ordered_json document;
};

// Nothing when the file cannot be read, decrypted or parsed as a manifest.
std::optional<SessionManifestView> read_session_manifest(const std::filesystem::path& manifest_path);

// The label shown for a stored label: composer pill tokens removed, white space runs collapsed,
// trimmed; "Untitled chat" when nothing remains.
std::string clean_session_label(std::string_view label);

}  // namespace quillmere::agents
