// Read-aloud sessions: text that the page produces piece by piece (a message read aloud while it
// still arrives) is spoken by the remote voice service's stream-input socket. The page opens a
// session under an id of its own choosing, sends the service's JSON text frames through it (the
// back end writes only the first frame, the voice settings; every later frame goes out unchanged)
// and closes it. The service's audio reaches the page as "tts-stream" events marked `ws`, the end
// of a generation as one with `done`; a session the service ends is announced as "readaloud-ws".
//
// Each session has a thread of its own that owns the connection and a queue of 32 commands; a send
// waits while the queue is full, so frames go out in the order their sends queued them. The
// thread ends on a close, the service's close frame, a read error or the end of the stream,
// removes its own registry entry (never a newer session's of the same id) and is joined later.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "media_calls/record.h"

namespace quillmere::readaloud_ws {

inline constexpr std::size_t kQueueCapacity = 32;
inline constexpr std::chrono::seconds kConnectTimeout{30};
// An audio chunk that comes later than this after the one before is logged as a gap.
inline constexpr double kAudioGapSeconds = 3.0;

struct ReadAloudWsOpenArgs {
  std::string session_id;
  std::string voice_id;
  std::string model_id;
};
struct ReadAloudWsSendArgs {
  std::string session_id;
  std::string message;
};
struct ReadAloudWsCloseArgs {
  std::string session_id;
};
struct ReadAloudWsResult {
  bool success = false;
  std::optional<std::string> error;
  static ReadAloudWsResult ok() { return {true, std::nullopt}; }
  static ReadAloudWsResult refused(std::string text) { return {false, std::move(text)}; }
};

// The payload of "readaloud-ws": a session the service (or the connection) ended.
struct ReadAloudWsLifecycle {
  static constexpr std::string_view kName = "readaloud-ws";
  std::string session_id;
  std::string kind = "closed";
  std::uint16_t code = 0;
  std::string reason;
  nlohmann::json payload() const;
};

// The socket's path and query after the service's base.
std::string stream_input_target(const ReadAloudWsOpenArgs& args);
// The first frame of every session: a space with the voice settings.
std::string first_message();
// The log line of one outbound frame, `elapsed` seconds after the session opened.
std::string outbound_log_line(const std::string& message, double elapsed);

ReadAloudWsResult readaloud_ws_open(app::AppHandlePtr app, ReadAloudWsOpenArgs args);
ReadAloudWsResult readaloud_ws_send(ReadAloudWsSendArgs args);
ReadAloudWsResult readaloud_ws_close(ReadAloudWsCloseArgs args);

// The exit: every session closed, every thread joined.
void stop_readaloud_sessions();
// Sessions whose thread still runs (tests).
std::size_t running_sessions();

}  // namespace quillmere::readaloud_ws

namespace quillmere::codec {
QM_MEDIA_RECORD(readaloud_ws, ReadAloudWsOpenArgs, field("session_id", &M::session_id), field("voice_id", &M::voice_id),
                field("model_id", &M::model_id))
QM_MEDIA_RECORD(readaloud_ws, ReadAloudWsSendArgs, field("session_id", &M::session_id), field("message", &M::message))
QM_MEDIA_RECORD(readaloud_ws, ReadAloudWsCloseArgs, field("session_id", &M::session_id))
QM_MEDIA_RECORD(readaloud_ws, ReadAloudWsResult, field("success", &M::success), field("error", &M::error))
}  // namespace quillmere::codec
