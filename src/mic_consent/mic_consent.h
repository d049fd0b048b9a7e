// Microphone consent: per web view, whether the user consented to microphone use and for what
// (an agent, or one chat session). The shell's permission hook allows a web view's microphone
// request only while its label holds a granted entry. Nothing is kept on disk: every start
// begins with no consent.
//
// The reset clears the web engine's remembered permissions in the folder the engine itself
// keeps its website data in, as the shell reports it (set_website_data_dir); a web context that
// keeps nothing on disk has no such folder, and the reset then has nothing to remove. It never
// derives a folder from the data directory, whose parent can be the user's home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/command_table.h"
#include "app/managed_state.h"
#include "base/result.h"
#include "utils/api_response.h"

namespace quillmere::mic_consent {

struct MicConsentEntry {
  std::string scope;  // "agent" or "chat"
  std::optional<std::string> chat_session_id;
  std::optional<std::string> agentname;
  bool granted = false;
};

class MicConsentState {
 public:
  bool is_granted(std::string_view label) const;
  void set(std::string_view label, MicConsentEntry entry);
  std::optional<MicConsentEntry> entry(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, MicConsentEntry> entries_;
};

// The process's one state, registered as managed state and read by the permission hook.
std::shared_ptr<MicConsentState> process_consent_state();

// set_mic_consent: {"set": true}; VALIDATION_ERROR "scope must be 'agent' or 'chat'." (field
// "scope") or "the chat scope carries its session id." (field "chat_session_id").
utils::ApiResponse set_mic_consent(std::string webview, std::shared_ptr<MicConsentState> state, bool granted,
                                   std::string scope, std::optional<std::string> chat_session_id,
                                   std::optional<std::string> agentname);

// The web engine's website-data folder (none for a context that keeps nothing on disk).
void set_website_data_dir(std::optional<std::filesystem::path> dir);
// The files of the engine's per-site permission store under its website-data folder, two and
// three levels down (the engine's own layout: <root>/<site>/<file> and <root>/<site>/<kind>/<file>);
// files directly in the root and anything deeper stay, no folder is removed, links are not
// followed. The count of removal attempts; 0 when there is no folder.
Result<std::uint64_t> purge_webkit_permission_store();
Result<std::uint64_t> purge_permission_store_at(const std::filesystem::path& root);
// reset_mic_permission_store: {"purged": true, "removed": n} or {"purged": false, "error": e}.
utils::ApiResponse reset_mic_permission_store(std::string webview);

void register_state(app::ManagedState& state);
void register_commands(app::CommandTable& table);

}  // namespace quillmere::mic_consent
