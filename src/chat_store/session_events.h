// "qm-chat-session-changed": the event that lets the page's sessions list follow every command
// that changes a session's entry in it. Its payload is {"session_id", "change"} and, where the
// change has one, the changed value: "created", "renamed" ("label"), "archived" ("archived"),
// "moved" ("workspace_id"), "answered", "truncated", "deleted". A generated title has its own
// event, "qm-chat-label-changed".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "utils/api_response.h"

namespace quillmere::chat_store {

inline constexpr std::string_view kSessionChangedEvent = "qm-chat-session-changed";

// The event's payload for a command's answer, or null when the answer tells of no change (a
// failure, an ensure that found the session, a message stored twice and kept once). `value_key`
// names the field of the answer's data that the payload carries as `payload_key`.
inline nlohmann::json session_change(const utils::ApiResponse& answer, std::string_view change,
                                     const char* value_key = nullptr, const char* payload_key = nullptr) {
  if (!answer.ok || !answer.data || !answer.data->is_object()) return nullptr;
  const utils::Json& data = *answer.data;
  auto id = data.find("session_id");
  if (id == data.end() || !id->is_string()) return nullptr;
  if (change == "created" && !data.value("created", false)) return nullptr;
  if (change == "answered" && data.value("deduped", false)) return nullptr;
  nlohmann::json payload = {{"session_id", id->get<std::string>()}, {"change", std::string(change)}};
  if (value_key) {
    auto v = data.find(value_key);
    payload[payload_key ? payload_key : value_key] = v == data.end() ? nlohmann::json() : nlohmann::json::parse(v->dump());
  }
  return payload;
}

inline void announce(const app::AppHandlePtr& app, const nlohmann::json& payload) {
  if (app && !payload.is_null()) app->emit(kSessionChangedEvent, payload);
}

}  // namespace quillmere::chat_store
