#include "desktop_shell/pending_answer.h"

namespace quillmere::desktop_shell {

namespace {

// Held by every copy of a responder; the last copy going away unanswered answers the call.
struct ResponderGuard {
  using Post = PendingAnswer::Post;
  std::shared_ptr<PendingAnswer> pending;
  Post post;
  ~ResponderGuard() {
    if (pending->answered()) return;
    // Deferred: the shell may be about to answer itself (a command it does not know).
    post([p = pending] { p->answer({false, nlohmann::json("Command " + p->command() + " ended without an answer")}); });
  }
};

}  // namespace

PendingAnswer::PendingAnswer(std::string command, Finish finish, Post post, OnMainThread on_main_thread)
    : command_(std::move(command)),
      finish_(std::move(finish)),
      post_(std::move(post)),
      on_main_thread_(std::move(on_main_thread)) {}

std::shared_ptr<PendingAnswer> PendingAnswer::create(std::string command, Finish finish, Post post,
                                                     OnMainThread on_main_thread) {
  return std::shared_ptr<PendingAnswer>(
      new PendingAnswer(std::move(command), std::move(finish), std::move(post), std::move(on_main_thread)));
}

bool PendingAnswer::answer(app::CommandAnswer answer) {
  if (answered_.exchange(true)) return false;
  if (on_main_thread_()) {
    finish_(answer);
  } else {
    post_([self = shared_from_this(), answer = std::move(answer)] { self->finish_(answer); });
  }
  return true;
}

app::Responder PendingAnswer::responder() {
  // Built in place: a temporary guard would answer the call with the drop error when it goes.
  auto guard = std::make_shared<ResponderGuard>(shared_from_this(), post_);
  return [guard](app::CommandAnswer answer) { guard->pending->answer(std::move(answer)); };
}

}  // namespace quillmere::desktop_shell
