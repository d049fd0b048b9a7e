/*
 * Runs live text-to-speech sessions, each a WebSocket served by its own thread. Opening connects
 * on the caller's thread, registers the session and starts run_session; sending and closing only
 * queue commands that this loop picks up. The loop alternates between queued commands, incoming
 * messages and a keep-alive timer, emitting each audio chunk while also collecting its decoded
 * bytes. When either side ends the session, the collected bytes are written to the save path, a
 * lifecycle event reports the outcome, and the session is marked finished in the shared registry.
 */
#include "elevenlabs_ttd/dialogue.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/event_catalog.h"
#include "crypto/base64.h"
#include "elevenlabs_api/calls.h"
#include "elevenlabs_api/socket.h"
#include "fsio/file_io.h"
#include "media_generation/output_path.h"
#include "providers/api_keys.h"
#include "websocket/connection.h"
#include "websocket/socket_sessions.h"

namespace quillmere::elevenlabs_ttd {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Shared by all session threads, so chunk numbers are unique across sessions. Relaxed order is
// enough because the counter publishes no other data.
std::atomic<std::uint64_t> g_dispatch_ordinal{1};

// The text goes in as an argument, so braces in a server's close reason are not read as format
// fields.
void qm_log(const std::string& text) { spdlog::info("{}", text); }

struct SendText {
  std::string text;
};
struct CloseRequest {};
using Command = std::variant<SendText, CloseRequest>;

// One open session: its queue, and the thread that owns the connection.
using Session = websocket::QueuedSession<Command, kQueueCapacity>;

websocket::SessionRegistry<Session>& registry() {
  static websocket::SessionRegistry<Session> r;
  return r;
}

// Overwrites the caller's placeholder 0 in dispatch. The number is used up even when the emit
// throws, so a failure at 7 leaves a gap before 8. The catch matters because this runs on a
// session thread, where an escaping exception would terminate the process.
void emit_chunk(const app::AppHandlePtr& app, DialogueStreamChunk chunk) {
  chunk.dispatch = g_dispatch_ordinal.fetch_add(1, std::memory_order_relaxed);
  try {
    app::emit_event(app, chunk);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[dialogue-stream] emit failed: %s\n", e.what());
  }
}

void emit_lifecycle(const app::AppHandlePtr& app, const DialogueWsLifecycle& lifecycle) {
  try {
    app::emit_event(app, lifecycle);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[dialogue-ws] emit failed: %s\n", e.what());
  }
}

// The socket task of one session, on its own thread.
void run_session(app::AppHandlePtr app, std::unique_ptr<websocket::Connection> conn, std::shared_ptr<Session> session,
                 std::string session_id, std::string save_path) {
  std::string audio;
  bool audio_capped = false;
  std::uint32_t count = 0;
  auto last_activity = Clock::now();
  auto next_tick = Clock::now() + kKeepAliveInterval;  // the first tick, at start, sends nothing
  // Stays empty when the close comes from this side; the final report then falls back to the
  // normal close code with an empty reason.
  std::optional<std::pair<std::uint16_t, std::string>> close_info;
  std::minstd_rand order(std::random_device{}());

  auto handle_text = [&](const std::string& text) {
    last_activity = Clock::now();
    auto doc = nlohmann::json::parse(text, nullptr, false);
    // Parsing runs with exceptions off, so malformed text yields a discarded value, which is not
    // an object and is dropped here. It has still counted as activity.
    if (!doc.is_object()) return;
    auto it = doc.find("audio");
    if (it == doc.end() || !it->is_string()) return;
    const std::string b64 = it->get<std::string>();
    // Counted before decoding, so indexes start at 1 and include chunks that never reach the file.
    ++count;
    auto bytes = crypto::base64_decode(b64);
    if (!bytes) {
      qm_log("[660C] dialogue chunk base64 decode failed");
    } else if (audio.size() + bytes->size() > kMaxAudioBytes) {
      if (!audio_capped) qm_log(fmt::format("[660C] dialogue audio passed the cap of {} bytes; later chunks are left out of the file", kMaxAudioBytes));
      // The flag stays set so the file remains an unbroken prefix of the audio. With 268,435,000
      // bytes held, a 1,000-byte chunk passes the cap of 268,435,456; a 100-byte chunk after it
      // would fit, but is skipped too.
      audio_capped = true;
    } else if (!audio_capped) {
      audio += *bytes;
    }
    // Forwards the base64 text as received, whether or not it was decoded or kept for the file.
    emit_chunk(app, DialogueStreamChunk{session_id, count, "data:audio/mpeg;base64," + b64, false, std::nullopt, 0});
  };

  bool done = false;
  while (!done) {
    // The three sources (the queue, the connection, the timer) in a fresh order each round.
    int sources[3] = {0, 1, 2};
    // Each source handles at most one item per round, so a busy queue cannot starve incoming audio
    // or the timer.
    std::shuffle(std::begin(sources), std::end(sources), order);
    bool idle = true;
    for (int source : sources) {
      if (done) break;
      if (source == 0) {
        // Once every sender is gone and the queue is empty, the session closes.
        bool closed = false;
        auto command = session->queue.pop(closed);
        if (!command && !closed) continue;
        idle = false;
        // A close request and a closed, drained queue both leave this pointer null and share the
        // else branch.
        if (auto* send = command ? std::get_if<SendText>(&*command) : nullptr) {
          last_activity = Clock::now();
          if (auto sent = conn->send({false, std::move(send->text)}, 60s); !sent) {
            qm_log(fmt::format("[660C] dialogue ws send failed: {}", sent.error().message));
          }
        } else {
          conn->close(std::nullopt);
          close_info.reset();
          done = true;
        }
      } else if (source == 1) {
        auto got = conn->receive(0ms);
        // Success with an empty optional means no message was waiting; an error means the
        // connection is over.
        if (got && !*got) continue;
        idle = false;
        if (got) {
          if (!(*got)->binary) handle_text((*got)->data);
          continue;
        }
        const auto& e = got.error();
        if (e.kind == websocket::Error::Kind::kClosed) {
          qm_log(fmt::format("[660C] dialogue ws closed by server: code={} reason=\"{}\"", e.close_code, e.close_reason));
          close_info = {e.close_code, e.close_reason};
        } else if (e.kind == websocket::Error::Kind::kEnded) {
          close_info = {websocket::kCloseAbnormal, "the stream ended"};
        } else {
          qm_log(fmt::format("[660C] dialogue ws stream error: {}", e.message));
          close_info = {websocket::kCloseAbnormal, e.message};
        }
        done = true;
      } else if (Clock::now() >= next_tick) {
        next_tick += kKeepAliveInterval;
        // Keep-alives do not refresh last_activity. With the last text at 1 s, the 15 s tick sees
        // 14 s of quiet and sends nothing; the ticks at 30 s and 45 s both send.
        if (Clock::now() - last_activity >= kKeepAliveInterval) {
          if (auto sent = conn->send({false, R"({"keep_alive":{}})"}, 60s); !sent) {
            qm_log(fmt::format("[660C] dialogue keep-alive send failed: {}", sent.error().message));
          }
        }
      }
    }
    if (!done && idle) {
      // Nothing was ready: wait a little on the connection, which wakes at once for a message.
      auto got = conn->receive(50ms);
      // This message has already been taken off the connection, so it must be handled here or its
      // audio would be lost.
      if (got && *got) {
        if (!(*got)->binary) handle_text((*got)->data);
      } else if (!got) {
        // Seen again (and handled) at the top of the next round.
      }
    }
  }
  session->queue.end();
  conn.reset();

  std::optional<std::string> saved;
  // Without audio no file is created; that case and a failed write both report "closed" with no
  // saved path.
  if (!audio.empty()) {
    if (auto written = fsio::atomic_replace(save_path, audio); written) {
      saved = save_path;
    } else {
      qm_log(fmt::format("[660C] dialogue assembly failed: the dialogue artifact write failed: {}", written.error()));
    }
  }
  const auto [code, reason] = close_info.value_or(std::pair<std::uint16_t, std::string>{websocket::kCloseNormal, ""});
  emit_lifecycle(app, DialogueWsLifecycle{session_id, saved ? "assembled" : "closed", code, reason, saved, count});
  registry().finished(session_id, session);
}

}  // namespace

// Absent optionals become JSON null, so the keys are present in every payload.
nlohmann::json DialogueStreamChunk::payload() const {
  return nlohmann::json{{"session", session}, {"index", index}, {"src", src ? nlohmann::json(*src) : nlohmann::json()},
                        {"done", done},       {"error", error ? nlohmann::json(*error) : nlohmann::json()},
                        {"dispatch", dispatch}};
}

nlohmann::json DialogueWsLifecycle::payload() const {
  return nlohmann::json{{"session_id", session_id}, {"kind", kind},
                        {"code", code},             {"reason", reason},
                        {"saved_path", saved_path ? nlohmann::json(*saved_path) : nlohmann::json()},
                        {"chunk_count", chunk_count}};
}

DialogueWsOpenResult dialogue_ws_open(app::AppHandlePtr app, DialogueWsOpenArgs args) {
  registry().reap();
  auto key = providers::get_provider_api_key_from_store("elevenlabs");
  if (!key) return DialogueWsOpenResult::refused("ElevenLabs API key not configured.");
  if (registry().contains(args.session_id)) {
    auto fresh = media_generation::output_save_path(args.agentname, "mp3", "dialogue");
    return DialogueWsOpenResult::ok(fresh.value_or(""));
  }
  auto save_path = media_generation::output_save_path(args.agentname, "mp3", "dialogue");
  if (!save_path) return DialogueWsOpenResult::refused(std::move(save_path.error()));
  // Connecting before the insert means a failed connect leaves no registry entry. Encoding keeps a
  // model id such as "a&b" from splitting the query.
  auto conn = elevenlabs_api::connect_socket("/text-to-dialogue?model_id=" + elevenlabs_api::percent_encode(args.model_id), *key,
                                             kConnectTimeout, kQueueCapacity);
  if (!conn) return DialogueWsOpenResult::refused(std::move(conn.error()));

  auto session = std::make_shared<Session>();
  // Registered before the thread starts, so the entry exists even if the session ends at once.
  registry().insert(args.session_id, session);
  session->thread = std::thread(run_session, app, std::move(*conn), session, args.session_id, *save_path);
  registry().started(session);
  qm_log(fmt::format("[660C] dialogue ws open for session {} (model {}, artifact {})", args.session_id, args.model_id, *save_path));
  return DialogueWsOpenResult::ok(*save_path);
}

// Success does not mean delivery: the socket write happens later on the session's thread, where a
// failure is only logged.
DialogueWsResult dialogue_ws_send(DialogueWsSendArgs args) {
  auto sent = elevenlabs_api::send_to_session(registry(), args.session_id, SendText{std::move(args.message)});
  return sent ? DialogueWsResult::ok() : DialogueWsResult::refused(std::move(sent.error()));
}

// The registry's answer is discarded, so closing an unknown or already ended session also reports
// success.
DialogueWsResult dialogue_ws_close(DialogueWsCloseArgs args) {
  (void)registry().close(args.session_id, Command{CloseRequest{}}, true);
  registry().reap();
  return DialogueWsResult::ok();
}

void stop_dialogue_sessions() { registry().stop_all(); }

}  // namespace quillmere::elevenlabs_ttd
