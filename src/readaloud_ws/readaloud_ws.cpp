/*
 * Relays text frames from the page to a remote speech socket and turns the audio that comes back
 * into page events. readaloud_ws_open connects, registers a session and starts its thread;
 * readaloud_ws_send and readaloud_ws_close then talk to that thread through the session's command
 * queue and do not touch the connection. SocketTask owns the connection and alternates between
 * draining the queue and reading the socket until one of them ends the session. The registry is
 * the state shared between the commands and the threads, so a session is inserted there before its
 * thread starts.
 */
#include "readaloud_ws/readaloud_ws.h"

#include <random>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "elevenlabs_api/calls.h"
#include "elevenlabs_api/socket.h"
#include "providers/api_keys.h"
#include "utils/text.h"
#include "voice_provider/audio_names.h"
#include "voice_provider/streaming.h"
#include "websocket/connection.h"
#include "websocket/socket_sessions.h"

namespace quillmere::readaloud_ws {

// Stops the build if the event's name is missing from the catalog, so a rename has to be made in
// both places.
static_assert(app::is_catalog_event(ReadAloudWsLifecycle::kName));

namespace {

using Clock = std::chrono::steady_clock;
using elevenlabs_api::qm_log;
using namespace std::chrono_literals;

struct TextCommand {
  std::string message;
};
// Carries no data; its place in the variant is the whole message.
struct CloseCommand {};
using Command = std::variant<TextCommand, CloseCommand>;

using Session = websocket::QueuedSession<Command, kQueueCapacity>;

// Allocated once and not destroyed, so a session thread that is still finishing while the process
// exits does not reach a dead registry.
websocket::SessionRegistry<Session>& registry() {
  static auto* r = new websocket::SessionRegistry<Session>();
  return *r;
}

// Runs on the session's thread, where an escaping exception would terminate the whole process; a
// failed emit is therefore printed and dropped.
void emit_lifecycle(const app::AppHandlePtr& app, const ReadAloudWsLifecycle& event) {
  try {
    app::emit_event(app, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[readaloud-ws] emit failed: %s\n", e.what());
  }
}

void send_chunk(const app::AppHandlePtr& app, voice_provider::TtsStreamChunk chunk) {
  try {
    voice_provider::tts_stream_event(app.get(), std::move(chunk));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[tts-stream] emit failed: %s\n", e.what());
  }
}

// Uses the steady clock, so a change of the system time cannot distort the logged times.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The state of one session's thread.
class SocketTask {
 public:
  SocketTask(app::AppHandlePtr app, std::unique_ptr<websocket::Connection> conn, std::shared_ptr<Session> session,
             std::string session_id, Clock::time_point started)
      : app_(std::move(app)), conn_(std::move(conn)), session_(std::move(session)), id_(std::move(session_id)),
        started_(started) {}

  // The first frame goes out before the loop takes any queued command, so the voice settings
  // precede the page's text. A failed send is only logged; the loop still starts and leaves it to
  // a receive or a close to end the session.
  void run() {
    if (auto sent = conn_->send({false, first_message()}, 60s); !sent)
      qm_log(fmt::format("[653F] ws BOS send failed: {}", sent.error().message));
    std::minstd_rand order(std::random_device{}());
    bool done = false;
    while (!done) {
      // Stays true only if neither source had anything in this pass, which is what permits the
      // blocking wait below.
      bool idle = true;
      // Either source may be taken first when both are ready.
      const bool queue_first = std::uniform_int_distribution<int>(0, 1)(order) == 0;
      for (int round = 0; round < 2 && !done; ++round) {
        // Visits both sources once per pass, in the drawn order: with queue_first true, round 0
        // takes the queue and round 1 the socket; with false it is the reverse. Neither a busy
        // queue nor a busy socket can starve the other.
        if ((round == 0) == queue_first) {
          bool closed = false;
          auto command = session_->queue.pop(closed);
          if (closed) {
            done = close_from_here();
          } else if (command) {
            idle = false;
            done = handle_command(*command);
          }
        } else {
          auto got = conn_->receive(0ms);
          // A successful result without a message means nothing was waiting. It must not clear
          // `idle`, or the loop would spin without ever pausing.
          if (got && !*got) continue;
          idle = false;
          done = !handle_received(got);
        }
      }
      // Waits on the socket instead of spinning. The wait is kept to 20 ms because the queue is
      // not watched meanwhile: a command queued just after it began is delayed by about that long.
      if (!done && idle) {
        auto got = conn_->receive(20ms);
        if (!(got && !*got)) done = !handle_received(got);
      }
    }
    // The queue is ended first, so that senders learn that no one will read it any more. The
    // session pointer goes to the registry with the id because the id alone could by now name a
    // newer session.
    session_->queue.end();
    registry().finished(id_, session_);
    conn_.reset();
  }

 private:
  // The page closed the session (or its entry is gone): a close frame without code, no event.
  bool close_from_here() {
    conn_->close(std::nullopt);
    return true;
  }

  // Returns true when the task is to end. A failed send returns false, since the end of the
  // connection is reported by handle_received.
  bool handle_command(Command& command) {
    if (std::holds_alternative<CloseCommand>(command)) return close_from_here();
    auto& text = std::get<TextCommand>(command).message;
    // Has to come before the send, which moves the text away.
    qm_log(outbound_log_line(text, seconds_since(started_)));
    if (auto sent = conn_->send({false, std::move(text)}, 60s); !sent)
      qm_log(fmt::format("[653F] ws send failed: {}", sent.error().message));
    return false;
  }

  // What the connection's receive gave: false when the task ends.
  bool handle_received(websocket::Outcome<std::optional<websocket::Message>>& got) {
    // Binary messages are ignored and not counted; the session goes on.
    if (got) {
      if (*got && !(*got)->binary) handle_text((*got)->data);
      return true;
    }
    const auto& e = got.error();
    // Just a close frame brings a code and reason of the service's own. The other two endings
    // report kCloseAbnormal, so the page gets a "closed" event with a code in all three cases.
    if (e.kind == websocket::Error::Kind::kClosed) {
      qm_log(fmt::format("[653F] ws closed by server: code={} reason=\"{}\" (forwarded {} audio chunk(s) of {} inbound, {:.1f}s)",
                         e.close_code, e.close_reason, audio_, inbound_, seconds_since(started_)));
      emit_lifecycle(app_, {id_, "closed", e.close_code, e.close_reason});
    } else if (e.kind == websocket::Error::Kind::kEnded) {
      emit_lifecycle(app_, {id_, "closed", websocket::kCloseAbnormal, "the stream ended"});
    } else {
      qm_log(fmt::format("[653F] ws stream error: {}", e.message));
      emit_lifecycle(app_, {id_, "closed", websocket::kCloseAbnormal, e.message});
    }
    return false;
  }

  // Sorts a frame by its content: a string under "audio" makes it a chunk, otherwise a true
  // "isFinal" ends the generation, and the rest is just logged. The order matters for a frame with
  // a null "audio" and a true "isFinal", which fails the first test and is caught by the second.
  void handle_text(const std::string& text) {
    // Counts text frames of every kind, the unparseable ones included, so the logged number can
    // run ahead of the audio index.
    const std::uint32_t n = ++inbound_;
    const double elapsed = seconds_since(started_);
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
      qm_log(fmt::format("[653F] ws inbound #{} +{:.1f}s: kind=unparseable ({}): {}", n, elapsed, e.what(),
                         voice_provider::truncate(text, 120)));
      return;
    }
    const auto audio = doc.is_object() ? doc.find("audio") : doc.end();
    if (doc.is_object() && audio != doc.end() && audio->is_string()) {
      const std::string& b64 = audio->get_ref<const std::string&>();
      // Chunk indexes start at 1 and rise by one for each audio frame.
      const std::uint32_t k = ++audio_;
      const auto now = Clock::now();
      // The first chunk has no predecessor and so no gap. Chunks at 2.0 s and 5.4 s give a gap of
      // 3.4, above kAudioGapSeconds, and are logged; a gap of exactly 3.0 is not.
      if (last_audio_) {
        const double gap = std::chrono::duration<double>(now - *last_audio_).count();
        if (gap > kAudioGapSeconds) qm_log(fmt::format("[653F] ws audio gap +{:.1f}s (chunk #{})", gap, k));
      }
      last_audio_ = now;
      // The size is that of the base64 text, not of the decoded audio.
      qm_log(fmt::format("[653F] ws inbound #{} +{:.1f}s: kind=audio({:.1f} KB b64)", n, elapsed,
                         static_cast<double>(b64.size()) / 1024.0));
      if (k == 1) qm_log(fmt::format("[653F] ws first audio chunk +{:.1f}s", elapsed));
      // The base64 text is put into a data URL as it came, without being decoded here.
      send_chunk(app_, {.session = id_, .index = k, .src = "data:audio/mpeg;base64," + b64, .done = false,
                        .error = std::nullopt, .dispatch = 0, .ws = true});
      return;
    }
    const auto final_flag = doc.is_object() ? doc.find("isFinal") : doc.end();
    if (doc.is_object() && final_flag != doc.end() && final_flag->is_boolean() && final_flag->get<bool>()) {
      qm_log(fmt::format("[653F] ws inbound #{} +{:.1f}s: kind=isFinal", n, elapsed));
      qm_log(fmt::format("[653F] ws generation done (isFinal after {} audio chunk(s), +{:.1f}s)", audio_, elapsed));
      // Carries the index of the last chunk rather than a new one: after five chunks the final
      // event has index 5 and no source. The session stays open afterwards.
      send_chunk(app_, {.session = id_, .index = audio_, .src = std::nullopt, .done = true, .error = std::nullopt,
                        .dispatch = 0, .ws = true});
      return;
    }
    qm_log(fmt::format("[653F] ws inbound #{} +{:.1f}s: kind=other: {}", n, elapsed, voice_provider::truncate(text, 120)));
  }

  app::AppHandlePtr app_;
  std::unique_ptr<websocket::Connection> conn_;
  std::shared_ptr<Session> session_;
  std::string id_;
  Clock::time_point started_;
  std::uint32_t inbound_ = 0;
  std::uint32_t audio_ = 0;
  std::optional<Clock::time_point> last_audio_;
};

}  // namespace

nlohmann::json ReadAloudWsLifecycle::payload() const {
  return {{"session_id", session_id}, {"kind", kind}, {"code", code}, {"reason", reason}};
}

// A voice id of "a/b" is written as "a%2Fb" and so stays a single path segment.
std::string stream_input_target(const ReadAloudWsOpenArgs& args) {
  // The ids come from the page: percent-encoded, neither can change the address's path or query.
  return fmt::format("/text-to-speech/{}/stream-input?model_id={}&inactivity_timeout=60",
                     elevenlabs_api::percent_encode(args.voice_id), elevenlabs_api::percent_encode(args.model_id));
}

std::string first_message() {
  return R"({"text":" ","voice_settings":{"similarity_boost":0.8,"stability":0.5,"use_speaker_boost":false}})";
}

// Logs the length of the text, not the text itself. A frame with the text "Hi " and a true
// try_trigger_generation, 1.26 s after the opening, gives "+1.3s: text_len=3 trigger=true".
std::string outbound_log_line(const std::string& message, double elapsed) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(message);
  } catch (const std::exception&) {
    // The whole message is counted here, hence "len" instead of "text_len".
    return fmt::format("[653F] ws outbound +{:.1f}s: len={} trigger=?", elapsed, utils::utf8_char_count(message));
  }
  std::size_t text_len = 0;
  bool trigger = false;
  if (doc.is_object()) {
    if (auto t = doc.find("text"); t != doc.end() && t->is_string()) text_len = utils::utf8_char_count(t->get_ref<const std::string&>());
    if (auto g = doc.find("try_trigger_generation"); g != doc.end() && g->is_boolean()) trigger = g->get<bool>();
  }
  return fmt::format("[653F] ws outbound +{:.1f}s: text_len={} trigger={}", elapsed, text_len, trigger);
}

// Opening an id that is already registered succeeds without a second connection. The entry is made
// only after the connection stands, so a refused or timed-out connect leaves nothing to remove.
ReadAloudWsResult readaloud_ws_open(app::AppHandlePtr app, ReadAloudWsOpenArgs args) {
  registry().reap();
  auto key = providers::get_provider_api_key_from_store("elevenlabs");
  if (!key) return ReadAloudWsResult::refused("ElevenLabs API key not configured.");
  if (registry().contains(args.session_id)) return ReadAloudWsResult::ok();
  auto conn = elevenlabs_api::connect_socket(stream_input_target(args), *key, kConnectTimeout, kQueueCapacity);
  if (!conn) return ReadAloudWsResult::refused(std::move(conn.error()));

  auto session = std::make_shared<Session>();
  registry().insert(args.session_id, session);
  // Taken after the connect, so the elapsed times in the log leave out the time spent connecting.
  const auto started = Clock::now();
  // The connection moves into the thread, its sole owner from here on; the lambda is mutable
  // because it moves its captures on into the task.
  session->thread = std::thread([app, c = std::move(*conn), session, id = args.session_id, started]() mutable {
    SocketTask(std::move(app), std::move(c), session, std::move(id), started).run();
  });
  registry().started(session);
  qm_log(fmt::format("[653F] ws open for session {} ({} / voice {})", args.session_id, args.model_id, args.voice_id));
  return ReadAloudWsResult::ok();
}

// Success means that the frame was queued. The write happens later on the session's thread, and
// its failure is logged there, not returned here.
ReadAloudWsResult readaloud_ws_send(ReadAloudWsSendArgs args) {
  auto sent = elevenlabs_api::send_to_session(registry(), args.session_id, TextCommand{std::move(args.message)});
  return sent ? ReadAloudWsResult::ok() : ReadAloudWsResult::refused(std::move(sent.error()));
}

// Succeeds for an unknown id too, so the page may close a session that has already ended by
// itself.
ReadAloudWsResult readaloud_ws_close(ReadAloudWsCloseArgs args) {
  (void)registry().close(args.session_id, Command{CloseCommand{}}, false);
  registry().reap();
  return ReadAloudWsResult::ok();
}

void stop_readaloud_sessions() { registry().stop_all(); }

std::size_t running_sessions() { return registry().running(); }

}  // namespace quillmere::readaloud_ws
