/*
 * Counts running chat workers and links runs that have an id to the shared cancel registry.
 * Cancelling leaves the count alone; only finish lowers it, so each start needs one finish, also
 * for runs without an id.
 */
#include "providers/chat_runs.h"

#include <thread>

namespace quillmere::providers {

ChatRuns::Run ChatRuns::start(const std::optional<std::string>& request_id) {
  Run run;
  {
    std::lock_guard lock(m_);
    ++active_;
  }
  if (request_id) {
    // A second run under the same id takes its place: the earlier one ends as if cancelled.
    app::cancel_registry().cancel(kChatCancelKind, *request_id);
    run.ticket = app::cancel_registry().enroll({std::string(kChatCancelKind), *request_id}, "", run.signal);
  }
  return run;
}

void ChatRuns::finish() {
  std::function<void()> hook;
  {
    std::lock_guard lock(m_);
    if (active_ > 0) --active_;
    // The hook is copied, so it stays set for the next time, and it starts after the lock is
    // dropped, so it may call active_runs() itself.
    if (active_ == 0) hook = idle_hook_;
  }
  if (hook) std::thread(std::move(hook)).detach();
}

std::size_t ChatRuns::active_runs() const {
  std::lock_guard lock(m_);
  return active_;
}

void ChatRuns::set_idle_hook(std::function<void()> hook) {
  std::lock_guard lock(m_);
  idle_hook_ = std::move(hook);
}

ChatRuns& chat_runs() {
  static ChatRuns runs;
  return runs;
}

void cancel_chat_run(std::string_view request_id) {
  app::cancel_registry().cancel(kChatCancelKind, request_id);
}

}  // namespace quillmere::providers
