// What the agent operations read of a chat session's index entry (manifest.json in
// user/SESSIONS): the SessionManifest record for the session list and the agent purge, and the
// stored document beside it, so that a rewrite keeps the file's own form (its key order and every
// key the session store wrote).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "agents/session_manifest.h"

namespace quillmere::agents {

struct StoredSessionManifest {
  SessionManifest record;
  nlohmann::ordered_json document;  // always a JSON object
};

// Nothing when the file cannot be read, decrypted or parsed as a manifest. The reading belongs
// to the chat session store, which owns these files: it installs its reader here (the program
// does so at start), and without one no manifest reads.
std::optional<StoredSessionManifest> read_session_manifest(const std::filesystem::path& manifest_path);

using SessionManifestReader = std::function<std::optional<StoredSessionManifest>(const std::filesystem::path&)>;
void set_session_manifest_reader(SessionManifestReader reader);

}  // namespace quillmere::agents
