// The fixed catalogue of every event the back end sends to the page: its name, the module that
// emits it and the keys of its payload (none: the payload is null). The page keeps the same list
// (frontend/src/events.js); a test holds the two equal.
//
// Events are emitted through typed functions only. An event type names its catalogue entry and
// builds its payload:
//
//   struct ChatLabelChanged {
//     static constexpr std::string_view kName = "qm-chat-label-changed";
//     std::string session_id, label;
//     nlohmann::json payload() const;
//   };
//   app::emit_event(handle, ChatLabelChanged{id, title});
//
// and emit_event refuses, at compile time, a type whose name the catalogue does not list.
//
// A family of events carries an id in its name: its entry is named with "{id}" at the end
// ("pty-output-{id}"), and its type names the family (kFamily) and gives the id (id()).
#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::app {

// A payload that is not an object of keys: a JSON string, a JSON array or a JSON integer; or an
// object tagged by its first listed key whose other keys are some of the listed ones (a variant
// per tag value).
enum class PayloadShape { Keys, Text, List, Integer, Tagged };

struct EventInfo {
  std::string_view name;
  std::string_view emitter;  // the module (or modules) that emit it
  std::string_view keys;     // the payload's keys in order, separated by spaces; empty: null payload
  PayloadShape shape = PayloadShape::Keys;
};

inline constexpr EventInfo kEventCatalog[] = {
    {"catalog://updated", "user providers model_catalog", ""},
    {"file-associations-changed", "user", ""},
    {"fs-changed", "thimra_editor file_explorer", "operation affected_paths"},
    {"workspace_file_changed", "workspace_v1",
     "workspace_scope workspace_root relative_path absolute_path kind is_directory old_relative_path "
     "old_absolute_path"},
    {"qm-chat-bind-changed", "chat_store", "session_id workspace_id last_workspace_id"},
    {"qm-chat-label-changed", "compaction", "session_id label"},
    {"qm-chat-session-changed", "chat_store agents", "session_id change label archived workspace_id"},
    {"qm-removable-volumes-changed", "security", ""},
    {"qm-workspaces-changed", "security", ""},
    {"job-progress", "jobs", "id kind state done total error"},
    {"settings-changed", "settings", "name settings"},
    {"pty-output-{id}", "terminal", "", PayloadShape::Text},
    {"pty-exit-{id}", "terminal", "exit_code"},
    {"dev-servers-changed", "dev_server_registry", "", PayloadShape::List},
    {"task-fire", "task_manager",
     "assignments description late open_tab_on_fire run_id scheduled_at session_id task_id title"},
    // The current Unix time.
    {"task-clock", "task_manager", "", PayloadShape::Integer},
    {"task-reminder", "task_manager", "kind next_fire_at reminder_before_seconds sound_policy task_id title"},
    {"event-reminder", "task_manager", "event_id kind offset sound_policy start_at title"},
    {"missed-fires-digest", "task_manager", "clean_fires expired items late_fires"},
    {"tasks-changed", "task_manager", ""},
    {"events-changed", "task_manager", ""},
    {"run-command-started", "shell_tools desktop_assistant", "call_id run_id command cwd timeout_s sandbox_applied sandbox_note agent"},
    {"run-output-{id}", "shell_tools desktop_assistant", "chunk stream"},
    {"qm-internal-window-open", "desktop_assistant", "surface file"},
    {"tessel-install-progress", "mcp_installer", "app_id step"},
    {"tessel-live-changed", "mcp_host", "app_id attached"},
    {"media-generation-progress", "media_generation", "call_id tool_name phase poll max_polls request_id result_url"},
    {"local-runtime-status", "local_runtime", "id state progress port"},
    {"model-store-status", "model_store", "id progress state"},
    {"backup-progress", "backup", "phase done total bytes_done bytes_total"},
    {"restore-progress", "backup", "phase done total bytes_done bytes_total"},
    {"git-identity-changed", "git_identities", ""},
    {"lsp-diagnostics", "lsp", "language file_path diagnostics"},
    {"active-window-changed", "window_tracker", "app_name title inferred_path"},
    {"visible-windows-changed", "window_tracker", "", PayloadShape::List},
    {"window-geometry-changed", "window_tracker", "geometry id"},
    {"dialogue-stream", "elevenlabs_ttd", "session index src done error dispatch"},
    // "ws" only on the read-aloud socket's chunks.
    {"tts-stream", "voice_provider readaloud_ws", "session index src done error dispatch ws", PayloadShape::Tagged},
    {"readaloud-ws", "readaloud_ws", "session_id kind code reason"},
    {"dialogue-ws", "elevenlabs_ttd", "session_id kind code reason saved_path chunk_count"},
    {"onlyoffice-session-changed", "office_bridge", "alive windows docs"},
    {"composer:insert-ref", "office_bridge", "windowLabel fileTag joinMode ts"},
    {"onlyoffice:copy-path", "office_bridge", "docId docTitle path"},
    {"thunderbird-bridge-state", "mail_bridge", "accounts connected tb_version"},
    {"thunderbird-mail-event", "mail_bridge", "event payload type"},
    {"thunderbird-provisioned", "mail_client", "", PayloadShape::Text},
    {"thunderbird-extension-stale", "mail_client", "registered_version"},
    // Tagged by "stage": speech-start, speech-end, turn-end, partial, final, asr-error, barge-in,
    // call-state, each with its own keys.
    {"voice-loop", "voice_loop", "stage session at_ms valid utterance text code message action state", PayloadShape::Tagged},
    // A realtime transcription session's message: text, code and ws_code only where its kind has them.
    {"scribe-ws", "scribe_stt", "session_id kind text code ws_code", PayloadShape::Tagged},
    // message_id, agent and thread_root are left out when absent.
    {"duty-event", "mail_duty", "kind mailbox from subject message_id agent outcome notify thread_root ts"},
    {"duty-escalation-sent", "mail_duty", "header_message_id"},
    {"device-preview-progress", "device_preview", "nonce stage detail current total"},
};

constexpr bool is_catalog_event(std::string_view name) {
  for (const EventInfo& e : kEventCatalog)
    if (e.name == name) return true;
  return false;
}

std::span<const EventInfo> event_catalog();
// The entry of this name (a family's entry for a name of the family), or null.
const EventInfo* find_event_info(std::string_view name);
// The entry's payload keys, in order.
std::vector<std::string> event_payload_keys(const EventInfo& info);
// Whether `payload` has the shape the catalogue lists for `name`: null for an entry without keys,
// else an object with exactly the listed keys (a string or an array for the other shapes). False
// for a name it does not list.
bool payload_fits_catalog(std::string_view name, const nlohmann::json& payload);

template <class E>
concept CatalogEvent = requires(const E& event) {
  { E::kName } -> std::convertible_to<std::string_view>;
  { event.payload() } -> std::convertible_to<nlohmann::json>;
};

template <CatalogEvent E>
void emit_event(AppHandle& handle, const E& event) {
  static_assert(is_catalog_event(E::kName), "an event the catalogue does not list");
  handle.emit(E::kName, event.payload());
}

template <CatalogEvent E>
void emit_event(const AppHandlePtr& handle, const E& event) {
  if (handle) emit_event(*handle, event);
}

template <class E>
concept CatalogFamilyEvent = requires(const E& event) {
  { E::kFamily } -> std::convertible_to<std::string_view>;
  { event.id() } -> std::convertible_to<std::string>;
  { event.payload() } -> std::convertible_to<nlohmann::json>;
};

// The family's name with the event's id in place of "{id}".
std::string family_event_name(std::string_view family, std::string_view id);

template <CatalogFamilyEvent E>
void emit_event(AppHandle& handle, const E& event) {
  static_assert(is_catalog_event(E::kFamily) && std::string_view(E::kFamily).ends_with("{id}"),
                "an event family the catalogue does not list");
  handle.emit(family_event_name(E::kFamily, event.id()), event.payload());
}

// The events whose payload is null or a few plain keys. Events with a payload type of their own
// module (workspace_file_changed, job-progress) are declared beside that type.
namespace events {

template <const std::string_view& Name>
struct Signal {
  static constexpr std::string_view kName = Name;
  nlohmann::json payload() const { return nullptr; }
};

inline constexpr std::string_view kCatalogUpdated = "catalog://updated";
inline constexpr std::string_view kFileAssociationsChanged = "file-associations-changed";
inline constexpr std::string_view kRemovableVolumesChanged = "qm-removable-volumes-changed";
inline constexpr std::string_view kWorkspacesChanged = "qm-workspaces-changed";

using CatalogUpdated = Signal<kCatalogUpdated>;
using FileAssociationsChanged = Signal<kFileAssociationsChanged>;
using RemovableVolumesChanged = Signal<kRemovableVolumesChanged>;
using WorkspacesChanged = Signal<kWorkspacesChanged>;

// A chat was bound to a workspace or a folder, or unbound (absent ids are null).
struct ChatBindChanged {
  static constexpr std::string_view kName = "qm-chat-bind-changed";
  std::string session_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> last_workspace_id;
  nlohmann::json payload() const;
};

// A chat got a new title.
struct ChatLabelChanged {
  static constexpr std::string_view kName = "qm-chat-label-changed";
  std::string session_id;
  std::string label;
  nlohmann::json payload() const;
};

// An entry of the sessions list changed: `change` is "created", "answered", "renamed",
// "archived", "moved", "truncated" or "deleted"; the changed value is given for a rename (label),
// an archive (archived) and a move (workspace_id), null otherwise.
struct ChatSessionChanged {
  static constexpr std::string_view kName = "qm-chat-session-changed";
  std::string session_id;
  std::string change;
  std::optional<std::string> label;
  std::optional<bool> archived;
  std::optional<std::string> workspace_id;
  nlohmann::json payload() const;
};

// A settings file changed: its name and its whole new content.
struct SettingsChanged {
  static constexpr std::string_view kName = "settings-changed";
  std::string name;
  nlohmann::json settings;
  nlohmann::json payload() const;
};

}  // namespace events

}  // namespace quillmere::app
