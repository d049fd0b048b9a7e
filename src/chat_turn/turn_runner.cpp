#include "chat_turn/turn_runner.h"

#include <atomic>
#include <memory>
#include <stop_token>

namespace quillmere::chat_turn {

namespace {

utils::ApiResponse empty_details_error(std::string_view code, std::string message) {
  return utils::api_error(code, message, utils::Json::object());
}

// The one answer of a turn, from whichever side gets there first.
struct TurnState {
  std::atomic<bool> answered{false};
  TurnAnswer answer;
  std::function<void()> on_cancel;

  void give(utils::ApiResponse r) {
    if (!answered.exchange(true)) answer(std::move(r));
  }
  void cancel() {
    if (answered) return;
    if (on_cancel) on_cancel();
    give(empty_details_error("ABORTED", "aborted"));
  }
};

void start(app::ThreadGroup& turns, cancel_session::AbortRegistry& runs, const std::optional<std::string>& request_id,
           TurnBody body, std::string panic_prefix, std::function<void()> on_cancel,
           TurnAnswer answer) {
  auto run = std::make_shared<cancel_session::AbortRegistry::Registration>();
  if (request_id) *run = runs.register_run(*request_id);
  auto state = std::make_shared<TurnState>();
  state->answer = std::move(answer);
  state->on_cancel = std::move(on_cancel);
  // The thread's token fires when the run is cancelled by its id (the outliving token, passed as
  // the item's) and when the group stops.
  std::stop_token item = request_id ? run->signal()->outliving_token() : std::stop_token();

  const bool started = turns.spawn(
      [run, state, body = std::move(body), prefix = std::move(panic_prefix)](std::stop_token token) {
        std::optional<std::stop_callback<std::function<void()>>> cancel;
        cancel.emplace(token, std::function<void()>([state] { state->cancel(); }));
        utils::ApiResponse envelope;
        try {
          envelope = body(token);
        } catch (const std::exception& e) {
          envelope = empty_details_error("INTERNAL", prefix + e.what());
        } catch (...) {
          envelope = empty_details_error("INTERNAL", prefix + "unknown error");
        }
        cancel.reset();  // waits for a cancel that is answering right now
        // The count falls before the answer leaves, so nothing touches the registry once the
        // caller has it.
        run->release();
        state->give(std::move(envelope));
      },
      std::move(item));
  if (started) return;
  // The program is stopping: the turn is cancelled before anything of it runs.
  run->release();
  state->cancel();
}

}  // namespace

void start_chat_turn(app::ThreadGroup& turns, cancel_session::AbortRegistry& runs,
                     const std::optional<std::string>& request_id, TurnBody body, TurnAnswer answer) {
  start(turns, runs, request_id, std::move(body), "Task panicked: ", nullptr, std::move(answer));
}

void start_streaming_chat_turn(app::ThreadGroup& turns, cancel_session::AbortRegistry& runs,
                               const std::optional<std::string>& request_id, const app::Channel& channel,
                               StreamTurnBody body, TurnAnswer answer) {
  auto abort = std::make_shared<chat_stream::RunAbort>();
  auto muted = std::make_shared<chat_stream::MutedSink>(std::make_shared<chat_stream::ChannelSink>(channel),
                                                        chat_stream::make_mute_flag());
  chat_stream::StreamSinkPtr sink = muted;
  // The page gets the abort as the run's last delta and everything the turn still sends is
  // dropped, in one step; only then is the turn told to stop. Stopping it first let the turn's
  // own abort error (or a delta already on its way) reach the page around the cancel's.
  auto on_cancel = [abort, muted] {
    muted->mute_after(chat_stream::aborted_delta());
    abort->set();
  };
  start(
      turns, runs, request_id, [body = std::move(body), sink, abort](std::stop_token) { return body(sink, *abort); },
      "Stream task panicked: ", on_cancel, std::move(answer));
}

app::ThreadGroup& chat_turn_threads() {
  static app::ThreadGroup group("chat-turn");
  return group;
}

void stop_chat_turns() { chat_turn_threads().stop(); }

}  // namespace quillmere::chat_turn
