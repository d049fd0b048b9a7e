/*
 * Streams recorded audio to the realtime transcription socket and hands the transcripts back as
 * events. open_session connects, registers the session and starts run_session on a thread that
 * owns the connection; chunks and the close request reach it through the session's queue. Each
 * server message goes through parse_server_event, and deliver_event passes the outcome either to
 * the page or to the voice loop, depending on the sink given at the opening. The page's commands
 * wrap the same registry and queue that the direct calls use, so both kinds of caller share one
 * set of session ids.
 */
#include "scribe_stt/realtime.h"

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/unistr.h>

#include "app/event_catalog.h"
#include "catalog_sync/elevenlabs.h"
#include "elevenlabs_api/socket.h"
#include "providers/api_keys.h"
#include "websocket/connection.h"
#include "websocket/socket_sessions.h"

namespace quillmere::scribe_stt {

// Stops the build if the event's name is not in the catalog.
static_assert(app::is_catalog_event(ScribeWsEvent::kName));

namespace {

using Clock = std::chrono::steady_clock;
using elevenlabs_api::qm_log;
using namespace std::chrono_literals;

// One piece of audio on its way to the session's thread. It owns its strings, because the caller
// may have returned before the thread gets to it.
struct Chunk {
  std::string audio_base_64;
  bool commit = false;
  std::uint32_t sample_rate = 0;
  // Has an effect only on the first chunk of a session; run_session drops it from later ones.
  std::optional<std::string> previous_text;
};
struct CloseCommand {};
using Command = std::variant<Chunk, CloseCommand>;

using websocket::Push;

using Session = websocket::QueuedSession<Command, kQueueCapacity>;

// Deliberately kept until the process ends, so no session thread can outlive it.
websocket::SessionRegistry<Session>& registry() {
  static auto* r = new websocket::SessionRegistry<Session>;
  return *r;
}

// Catches everything derived from std::exception, since one that left the session's thread would
// terminate the process.
void emit_event(const app::AppHandlePtr& app, const ScribeWsEvent& event) {
  try {
    app::emit_event(app, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[scribe-ws] emit failed: %s\n", e.what());
  }
}

// A voice loop, when set, takes the event in place of the page; the two do not both get it.
// `state` belongs to run_session, so what the loop keeps in it lasts from one event of a session
// to the next.
void deliver_event(const app::AppHandlePtr& app, const ScribeEventSink& sink, MappingState& state,
                   const std::string& session_id, ScribeWsEvent event) {
  if (sink.voice_loop) sink.voice_loop(state, session_id, std::move(event));
  else emit_event(app, event);
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// from 0x80 up would become where char is signed.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Some error types do not follow the "_error" naming and have to be listed. "auth_error" would
// pass by its ending, "rate_limited" by the list. A new type with neither would be dropped by
// parse_server_event as unknown.
bool is_error_type(std::string_view type) {
  static constexpr std::string_view kErrors[] = {"quota_exceeded",     "rate_limited",
                                                 "commit_throttled",   "queue_overflow",
                                                 "resource_exhausted", "session_time_limit_exceeded",
                                                 "insufficient_audio_activity", "chunk_size_exceeded",
                                                 "invalid_request",    "unaccepted_terms"};
  return type.ends_with("_error") || std::ranges::find(kErrors, type) != std::end(kErrors);
}

std::optional<std::string> text_member(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The socket task of one session.
void run_session(app::AppHandlePtr app, std::unique_ptr<websocket::Connection> conn, std::shared_ptr<Session> session,
                 std::string session_id, ScribeEventSink sink, MappingState state) {
  // Remembers that a chunk was taken from the queue, so that previous_text accompanies the first
  // one alone.
  bool chunk_sent = false;
  std::minstd_rand order(std::random_device{}());
  auto handle_text = [&](const std::string& text) {
    // The last argument turns off exceptions: malformed JSON comes back as a discarded value and
    // the message is skipped.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return;
    if (auto event = parse_server_event(session_id, doc)) deliver_event(app, sink, state, session_id, std::move(*event));
  };
  auto closed = [&](std::string text, std::uint16_t code) {
    // The number goes into ws_code; `code` stays empty because it is used for the service's error
    // types.
    ScribeWsEvent e{session_id, "closed", std::move(text), std::nullopt, code};
    deliver_event(app, sink, state, session_id, std::move(e));
  };
  // What the connection's receive gave: false when the task ends.
  auto on_received = [&](websocket::Outcome<std::optional<websocket::Message>>& got) {
    if (got) {
      if (*got && !(*got)->binary) handle_text((*got)->data);
      return true;
    }
    // All three endings produce one "closed" event. A close frame supplies its own code and
    // reason; an ended stream and a read error use kCloseAbnormal.
    const auto& e = got.error();
    if (e.kind == websocket::Error::Kind::kClosed) {
      qm_log(fmt::format("[662C] ws closed by server: code={} reason=\"{}\"", e.close_code, e.close_reason));
      closed(e.close_reason, e.close_code);
    } else if (e.kind == websocket::Error::Kind::kEnded) {
      closed("the stream ended", websocket::kCloseAbnormal);
    } else {
      qm_log(fmt::format("[662C] ws stream error: {}", e.message));
      closed(e.message, websocket::kCloseAbnormal);
    }
    return false;
  };

  bool done = false;
  while (!done) {
    bool idle = true;
    // Drawn anew in each pass, so when both sources are ready neither is always served first.
    const bool queue_first = std::uniform_int_distribution<int>(0, 1)(order) == 0;
    for (int round = 0; round < 2 && !done; ++round) {
      if ((round == 0) == queue_first) {
        // Once every sender is gone and the queue is empty, the session closes.
        bool closed = false;
        auto command = session->queue.pop(closed);
        // Nothing queued and the queue still open: go on without clearing `idle`.
        if (!command && !closed) continue;
        idle = false;
        // The pointer is null both for a close request and for a closed queue without a command,
        // so the two share the branch that closes the connection. No "closed" event is sent there,
        // as the close came from this side.
        if (auto* c = command ? std::get_if<Chunk>(&*command) : nullptr) {
          const auto previous = chunk_sent ? std::nullopt : c->previous_text;
          // Set before the send and whatever its outcome: if the first send fails, the second
          // chunk still goes without previous_text.
          chunk_sent = true;
          if (auto sent = conn->send({false, chunk_message(c->audio_base_64, c->commit, c->sample_rate, previous)}, 60s); !sent)
            qm_log(fmt::format("[662C] ws chunk send failed: {}", sent.error().message));
        } else {
          conn->close(std::nullopt);
          done = true;
        }
      } else {
        auto got = conn->receive(0ms);
        // An empty success means that no message was waiting, which is not the end of the stream.
        if (got && !*got) continue;
        idle = false;
        if (!on_received(got)) done = true;
      }
    }
    // Reached after a pass that found nothing. The short wait keeps the loop from spinning and
    // still lets it look at the queue again within about 20 ms.
    if (!done && idle) {
      auto got = conn->receive(20ms);
      if (!(got && !*got) && !on_received(got)) done = true;
    }
  }
  // The queue ends before the registry is told, so that a sender still holding the session is
  // turned away. The pointer accompanies the id so that a newer session under the same id is not
  // mistaken for this one.
  session->queue.end();
  registry().finished(session_id, session);
  conn.reset();
}

}  // namespace

// Members without a value are left out rather than written as null, so the page must test for
// their presence.
nlohmann::json ScribeWsEvent::payload() const {
  nlohmann::json j{{"session_id", session_id}, {"kind", kind}};
  if (text) j["text"] = *text;
  if (code) j["code"] = *code;
  if (ws_code) j["ws_code"] = *ws_code;
  return j;
}

// Wider than is_cloud_stt_model: any id that begins with "scribe", in whatever case, is accepted
// even if no curated row has it.
bool is_scribe_model_id(std::string_view model_id) {
  const std::string lower = lower_ascii(model_id);
  if (lower.starts_with("scribe")) return true;
  for (const auto& row : catalog_sync::elevenlabs::curated_scribe_rows())
    if (lower_ascii(row.model_id) == lower) return true;
  return false;
}

// Accepts curated rows only, compared without regard to ASCII case.
bool is_cloud_stt_model(std::string_view model_id) {
  const std::string lower = lower_ascii(model_id);
  for (const auto& row : catalog_sync::elevenlabs::curated_scribe_rows())
    if (lower_ascii(row.model_id) == lower) return true;
  return false;
}

// An explicit strategy wins for every model and is not checked. Without one, "Scribe_V3_Live"
// gives "turn_prediction" because the comparison ignores case, and other models give "vad".
std::string commit_strategy_for(std::string_view model_id, const std::optional<std::string>& explicit_strategy) {
  if (explicit_strategy) return *explicit_strategy;
  return lower_ascii(model_id) == "scribe_v3_live" ? "turn_prediction" : "vad";
}

// An empty list gives no value, so that realtime_target leaves the parameter out instead of
// sending an empty one.
std::optional<std::string> keyterms_param(const std::vector<std::string>& terms) {
  if (terms.empty()) return std::nullopt;
  std::string out;
  // Terms after the fiftieth are dropped silently: of 60, the first 50 are sent.
  const std::size_t n = std::min<std::size_t>(terms.size(), 50);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(terms[i].data(), static_cast<int32_t>(terms[i].size())));
    // The limit is 20 code points, but truncate wants an index in UTF-16 units, and moveIndex32
    // converts between them. For 25 emoji of two units each the index is 40, which keeps 20 whole
    // emoji and splits no pair.
    if (u.countChar32() > 20) u.truncate(u.moveIndex32(0, 20));
    std::string cut;
    u.toUTF8String(cut);
    out += cut;
  }
  return out;
}

// The commit strategy is always stated, even when it is the default. Options that are not set are
// omitted, while a diarize of false is sent as "diarize=false".
std::string realtime_target(const ScribeWsOpenArgs& args) {
  std::string q = fmt::format("/speech-to-text/realtime?model_id={}&audio_format=pcm_16000&commit_strategy={}", args.model_id,
                              commit_strategy_for(args.model_id, args.commit_strategy));
  if (args.language_code) q += "&language_code=" + *args.language_code;
  if (args.diarize) q += std::string("&diarize=") + (*args.diarize ? "true" : "false");
  if (args.keyterms)
    if (auto k = keyterms_param(*args.keyterms)) q += "&keyterms=" + *k;
  return q;
}

// Builds the frame for one chunk. Given previous text, its key lands between message_type and
// sample_rate; without it the key is absent, not null.
std::string chunk_message(const std::string& audio, bool commit, std::uint32_t rate, const std::optional<std::string>& previous) {
  nlohmann::json j{{"audio_base_64", audio}, {"commit", commit}, {"message_type", "input_audio_chunk"}, {"sample_rate", rate}};
  if (previous) j["previous_text"] = *previous;
  return j.dump();  // nlohmann's object keeps its keys in byte order
}

// Translates a server message into the page's vocabulary. A partial_transcript with the text "hel"
// becomes kind "partial" with that text; an unknown type or a message that is no object gives no
// event, and run_session then delivers nothing.
std::optional<ScribeWsEvent> parse_server_event(const std::string& session_id, const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto type = text_member(message, "message_type");
  // "message_type" is preferred; "type" is read only if that is missing or not a string.
  if (!type) type = text_member(message, "type");
  if (!type) return std::nullopt;
  ScribeWsEvent e{session_id, "", std::nullopt, std::nullopt, std::nullopt};
  auto message_or_detail = [&] {
    auto t = text_member(message, "message");
    return t ? t : text_member(message, "detail");
  };
  // Tested before the named types. The different errors share the kind "error", and `code` keeps
  // the original type so that the receiver can tell them apart.
  if (is_error_type(*type)) {
    e.kind = "error";
    e.text = message_or_detail();
    e.code = *type;
  } else if (*type == "session_started") {
    e.kind = "session_started";
    // This is the id the server assigned. The event's own session_id remains the one the caller
    // chose.
    e.text = text_member(message, "session_id");
  } else if (*type == "partial_transcript") {
    e.kind = "partial";
    e.text = text_member(message, "text");
  } else if (*type == "committed_transcript") {
    e.kind = "committed";
    e.text = text_member(message, "text");
  } else if (*type == "warning") {
    e.kind = "warning";
    e.text = message_or_detail();
  } else {
    return std::nullopt;
  }
  return e;
}

// Shared by the page's command and by callers with a sink of their own. An id already registered
// returns success without connecting, and the sink given with that call is not used; the first one
// stays in force.
Status open_session(app::AppHandlePtr app, ScribeWsOpenArgs args, ScribeEventSink sink) {
  registry().reap();
  auto key = providers::get_provider_api_key_from_store("elevenlabs");
  if (!key) return fail("ElevenLabs API key not configured.");
  if (registry().contains(args.session_id)) return {};
  const std::string strategy = commit_strategy_for(args.model_id, args.commit_strategy);
  auto conn = elevenlabs_api::connect_socket(realtime_target(args), *key, kConnectTimeout, kQueueCapacity);
  if (!conn) return fail(std::move(conn.error()));

  auto session = std::make_shared<Session>();
  // Inserted before the thread starts, so that a session which ends at once finds its entry to
  // remove.
  registry().insert(args.session_id, session);
  session->thread = std::thread(run_session, app, std::move(*conn), session, args.session_id, std::move(sink), MappingState{});
  registry().started(session);
  qm_log(fmt::format("[662C] scribe ws open for session {} (model {}, commit {})", args.session_id, args.model_id, strategy));
  return {};
}

// Queues audio without a commit or previous text. A full queue is reported as a failure, so the
// caller has to decide whether to drop the chunk or try again.
Status send_chunk_sync(const std::string& session_id, std::string audio_base_64, std::uint32_t sample_rate) {
  auto session = registry().get(session_id);
  if (!session) return fail("the session's socket is gone");
  switch (session->queue.push(Chunk{std::move(audio_base_64), false, sample_rate, std::nullopt}, false)) {
    case Push::kQueued: return {};
    case Push::kFull: return fail("the chunk relay refused: no available capacity");
    case Push::kGone: return fail("the chunk relay refused: channel closed");
  }
  return {};
}

// Asks the session to close and returns nothing, so the caller does not learn whether the id was
// known. Unlike scribe_ws_close it does not reap finished sessions.
void close_session_sync(const std::string& session_id) {
  (void)registry().close(session_id, Command{CloseCommand{}}, false);
}

ScribeWsResult scribe_ws_open(app::AppHandlePtr app, ScribeWsOpenArgs args) {
  if (auto opened = open_session(std::move(app), std::move(args), ScribeEventSink::ui()); !opened)
    return ScribeWsResult::refused(opened.error());
  return ScribeWsResult::ok();
}

// Success says that the chunk was queued; a failure to write it to the socket later appears only
// in the log.
ScribeWsResult scribe_ws_send(ScribeWsSendArgs args) {
  auto sent = elevenlabs_api::send_to_session(
      registry(), args.session_id, Chunk{std::move(args.audio_base_64), args.commit, args.sample_rate, std::move(args.previous_text)});
  return sent ? ScribeWsResult::ok() : ScribeWsResult::refused(std::move(sent.error()));
}

// Reports success for an unknown id as well, so closing twice does no harm.
ScribeWsResult scribe_ws_close(ScribeWsCloseArgs args) {
  (void)registry().close(args.session_id, Command{CloseCommand{}}, true);
  registry().reap();
  return ScribeWsResult::ok();
}

// A system clock set before 1970 gives 0 instead of wrapping round to a huge number. The batch
// upload uses this value to vary its boundary.
unsigned __int128 now_nanos() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

void stop_scribe_sessions() { registry().stop_all(); }

std::size_t running_sessions() { return registry().running(); }

}  // namespace quillmere::scribe_stt
