#include "providers/chat_turn.h"

#include <mutex>
#include <stop_token>
#include <thread>


namespace quillmere::providers {

namespace {


utils::ApiResponse empty_details_error(std::string_view code, std::string message) {
  return utils::api_error(code, message, utils::Json::object());
}

// The one answer of a turn, from whichever side gets there first.
struct TurnState {
  std::atomic<bool> answered{false};
  TurnAnswer answer;
  std::function<void()> on_cancel;
  std::mutex callback_mutex;
  std::optional<std::stop_callback<std::function<void()>>> cancel_callback;

  void give(utils::ApiResponse r) {
    if (!answered.exchange(true)) answer(std::move(r));
  }
};

void start(cancel_session::AbortRegistry& runs, const std::optional<std::string>& request_id, std::function<utils::ApiResponse()> body,
           std::string panic_prefix, std::function<void()> on_cancel, TurnAnswer answer) {
  auto run = std::make_shared<cancel_session::AbortRegistry::Registration>();
  if (request_id) *run = runs.register_run(*request_id);
  auto state = std::make_shared<TurnState>();
  state->answer = std::move(answer);
  state->on_cancel = std::move(on_cancel);

  std::thread([run, state, body = std::move(body), prefix = std::move(panic_prefix)] {
    utils::ApiResponse envelope;
    try {
      envelope = body();
    } catch (const std::exception& e) {
      envelope = empty_details_error("INTERNAL", prefix + e.what());
    } catch (...) {
      envelope = empty_details_error("INTERNAL", prefix + "unknown error");
    }
    {
      std::lock_guard lock(state->callback_mutex);
      state->cancel_callback.reset();
    }
    // The count falls before the answer leaves, so nothing touches the registry once the caller
    // has it.
    run->release();
    state->give(std::move(envelope));
  }).detach();

  if (!request_id) return;
  std::lock_guard lock(state->callback_mutex);
  if (state->answered) return;
  std::weak_ptr<TurnState> weak = state;
  state->cancel_callback.emplace(run->signal()->outliving_token(), std::function<void()>([weak] {
                                   auto s = weak.lock();
                                   if (!s || s->answered) return;
                                   if (s->on_cancel) s->on_cancel();
                                   s->give(empty_details_error("ABORTED", "aborted"));
                                 }));
}

}  // namespace

void start_chat_turn(cancel_session::AbortRegistry& runs, const std::optional<std::string>& request_id, TurnBody body, TurnAnswer answer) {
  start(runs, request_id, std::move(body), "Task panicked: ", nullptr, std::move(answer));
}

void start_streaming_chat_turn(cancel_session::AbortRegistry& runs, const std::optional<std::string>& request_id,
                               const app::Channel& channel, StreamTurnBody body, TurnAnswer answer) {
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
      runs, request_id, [body = std::move(body), sink, abort] { return body(sink, *abort); }, "Stream task panicked: ",
      on_cancel, std::move(answer));
}

}  // namespace quillmere::providers
