// Answering later: the continuation of a command that waits. A command that would otherwise hold
// a command worker while it waits (a dialog open on the main thread, a stream read by a thread of
// its module, a network transfer on the HTTP client's I/O thread) takes a Reply argument, starts
// its work, and returns at once; the work answers through the reply from whatever thread it ends
// on. The call stays open until then: the page gets the answer, after every channel message the
// work sent before it.
//
//   table.add("pick_profile_picture", [](Reply reply, std::optional<std::string> dir) {
//     dialog->pick(request, [reply](auto chosen) { reply.finish(store(chosen)); });
//   }, reply(), opt<std::string>("startDir"));
//
// A reply is answered once; later answers are dropped. The last copy of a reply dropped
// unanswered answers "command {} ended without an answer". A function that takes a Reply
// returns nothing.
#pragma once

#include <memory>
#include <utility>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/worker_pool.h"

namespace quillmere::app {

class Reply {
 public:
  Reply(std::shared_ptr<OnceResponder> responder, StopSignalPtr stop, CommandContext context)
      : responder_(std::move(responder)), stop_(std::move(stop)), context_(std::move(context)) {}

  // Answers with an outcome the way a command returns one: a value, a Result (its value, or its
  // error as the rejection), or nothing for `finish()`.
  template <class R>
  void finish(R&& outcome) const {
    answer(args_detail::answer_of([&]() -> decltype(auto) { return std::forward<R>(outcome); }));
  }
  void finish() const { answer({true, nullptr}); }
  // Answers with the error value `error` (an error text becomes a JSON string).
  template <class E>
  void reject(const E& error) const {
    answer(args_detail::rejection(error));
  }
  // False when the call was answered before.
  bool answer(CommandAnswer answer) const { return responder_ && responder_->answer(std::move(answer)); }

  // The call's stop signal (the page aborted, its view closed, the program exits).
  const StopSignalPtr& stop() const { return stop_; }
  // What the call runs with: a continuation that has blocking work left (disk, parsing) posts it
  // to context().runtime (or runs it where it is when there is none).
  const CommandContext& context() const { return context_; }

  // Runs `task` on the async runtime, or at once when the call has none (tests, inline tables).
  template <class Task>
  void continue_on_runtime(Task task) const {
    if (context_.runtime && context_.runtime->post(std::move(task))) return;
    if (!context_.runtime) task();
  }

 private:
  std::shared_ptr<OnceResponder> responder_;
  StopSignalPtr stop_;
  CommandContext context_;
};

struct ReplyArg {
  using value_type = Reply;
  static constexpr bool answers_later = true;
  ArgResult<Reply> take(const Invocation& inv) const { return Reply(inv.responder(), inv.stop(), inv.context()); }
};
constexpr ReplyArg reply() { return {}; }

struct StopArg {
  using value_type = StopSignalPtr;
  ArgResult<StopSignalPtr> take(const Invocation& inv) const { return inv.stop(); }
};
// The call's stop signal, for a command that runs long on its worker and checks it.
constexpr StopArg stop_signal() { return {}; }

}  // namespace quillmere::app
