// The event that lets the page's sessions list follow every command that changes a session's
// entry in it, "qm-chat-session-changed" (app/event_catalog.h): what changed and, for a rename,
// an archive or a move, the new value. A generated title has its own event,
// "qm-chat-label-changed".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/event_catalog.h"
#include "utils/api_response.h"

namespace quillmere::chat_store {

// The event for a command's answer, or none when the answer tells of no change (a failure, an
// ensure that found the session, a message stored twice and kept once). `value_key` names the
// field of the answer's data that carries the changed value.
inline std::optional<app::events::ChatSessionChanged> session_change(const utils::ApiResponse& answer,
                                                                     std::string_view change,
                                                                     const char* value_key = nullptr) {
  if (!answer.ok || !answer.data || !answer.data->is_object()) return std::nullopt;
  const utils::Json& data = *answer.data;
  auto id = data.find("session_id");
  if (id == data.end() || !id->is_string()) return std::nullopt;
  if (change == "created" && !data.value("created", false)) return std::nullopt;
  if (change == "answered" && data.value("deduped", false)) return std::nullopt;
  app::events::ChatSessionChanged event{id->get<std::string>(), std::string(change), {}, {}, {}};
  if (value_key) {
    auto v = data.find(value_key);
    if (v != data.end()) {
      if (change == "renamed" && v->is_string()) event.label = v->get<std::string>();
      if (change == "archived" && v->is_boolean()) event.archived = v->get<bool>();
      if (change == "moved" && v->is_string()) event.workspace_id = v->get<std::string>();
    }
  }
  return event;
}

inline void announce(const app::AppHandlePtr& app, const std::optional<app::events::ChatSessionChanged>& event) {
  if (event) app::emit_event(app, *event);
}

}  // namespace quillmere::chat_store
