// What the agent operations read of a chat session's index entry (manifest.json in
// user/SESSIONS): the fields of the session list and of the agent purge. It counts as a manifest
// only when it is a JSON object whose session_id, agentname, label, created_at and updated_at are
// strings. The whole document is kept so that a rewrite keeps every key the session store wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Nothing when the file cannot be read, decrypted or parsed as a manifest. The reading belongs
// to the chat session store, which owns these files: it installs its reader here (the program
// does so at start), and without one no manifest reads.
std::optional<SessionManifestView> read_session_manifest(const std::filesystem::path& manifest_path);

using SessionManifestReader = std::function<std::optional<SessionManifestView>(const std::filesystem::path&)>;
void set_session_manifest_reader(SessionManifestReader reader);

}  // namespace quillmere::agents
