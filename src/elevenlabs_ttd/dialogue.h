// Text-to-dialogue stream sessions: the page opens a named session on the voice service's
// dialogue WebSocket, pushes the service's input messages through it, receives each audio chunk
// at once as a "dialogue-stream" event, and when the session ends the chunks are joined into one
// mp3 file in the agent's generated-output folder, reported with the end on "dialogue-ws".
//
// One thread per session owns its connection; the commands reach it only through the session's
// command queue (32 commands; a sender waits while it is full), kept in a process-wide registry
// under the session id. A session's thread removes only the registry entry it registered, so a
// newer session of the same id keeps its own. The three commands never fail outwardly: they
// answer `success` and `error`.
//
// Bounds: the connect waits at most kConnectTimeout; a message from the service may carry at most
// the connection's message limit; the audio kept for the file is capped at kMaxAudioBytes (later
// chunks are still emitted but left out of the file, and the log says so).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "media_calls/record.h"

namespace quillmere::elevenlabs_ttd {

inline constexpr std::size_t kQueueCapacity = 32;
inline constexpr std::chrono::seconds kKeepAliveInterval{15};
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::size_t kMaxAudioBytes = std::size_t{256} << 20;

struct DialogueWsOpenArgs {
  std::string session_id;
  std::string model_id;
  std::string agentname;
};
struct DialogueWsSendArgs {
  std::string session_id;
  std::string message;
};
struct DialogueWsCloseArgs {
  std::string session_id;
};

struct DialogueWsResult {
  bool success = false;
  std::optional<std::string> error;
  static DialogueWsResult ok() { return {true, std::nullopt}; }
  static DialogueWsResult refused(std::string text) { return {false, std::move(text)}; }
};
struct DialogueWsOpenResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> save_path;
  static DialogueWsOpenResult ok(std::string path) { return {true, std::nullopt, std::move(path)}; }
  static DialogueWsOpenResult refused(std::string text) { return {false, std::move(text), std::nullopt}; }
};

struct DialogueStreamChunk {
  static constexpr std::string_view kName = "dialogue-stream";
  std::string session;
  std::uint32_t index = 0;
  std::optional<std::string> src;
  bool done = false;
  std::optional<std::string> error;
  std::uint64_t dispatch = 0;
  nlohmann::json payload() const;
};

struct DialogueWsLifecycle {
  static constexpr std::string_view kName = "dialogue-ws";
  std::string session_id;
  std::string kind;  // "assembled" or "closed"
  std::uint16_t code = 1000;
  std::string reason;
  std::optional<std::string> saved_path;
  std::uint32_t chunk_count = 0;
  nlohmann::json payload() const;
};

DialogueWsOpenResult dialogue_ws_open(app::AppHandlePtr app, DialogueWsOpenArgs args);
DialogueWsResult dialogue_ws_send(DialogueWsSendArgs args);
DialogueWsResult dialogue_ws_close(DialogueWsCloseArgs args);

// The exit: closes every session and waits for its thread (file written, end reported).
void stop_dialogue_sessions();

}  // namespace quillmere::elevenlabs_ttd

namespace quillmere::codec {
QM_MEDIA_RECORD(elevenlabs_ttd, DialogueWsOpenArgs, field("session_id", &M::session_id), field("model_id", &M::model_id),
                field("agentname", &M::agentname))
QM_MEDIA_RECORD(elevenlabs_ttd, DialogueWsSendArgs, field("session_id", &M::session_id), field("message", &M::message))
QM_MEDIA_RECORD(elevenlabs_ttd, DialogueWsCloseArgs, field("session_id", &M::session_id))
QM_MEDIA_RECORD(elevenlabs_ttd, DialogueWsResult, field("success", &M::success), field("error", &M::error).optional())
QM_MEDIA_RECORD(elevenlabs_ttd, DialogueWsOpenResult, field("success", &M::success), field("error", &M::error).optional(),
                field("save_path", &M::save_path).optional())
}  // namespace quillmere::codec
