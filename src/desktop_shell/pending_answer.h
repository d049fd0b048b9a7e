// One IPC call in flight, answered exactly once: by its command (from any thread), by the shell
// (an unknown command), or, when every copy of the responder was dropped unanswered, with the error
// "Command <name> ended without an answer", so that a page never waits for ever. The answer is
// finished on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/command_call.h"

namespace quillmere::desktop_shell {

class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
 public:
  using Finish = std::function<void(const app::CommandAnswer&)>;  // main thread only
  using Post = std::function<void(std::function<void()>)>;         // queue a task for the main thread
  using OnMainThread = std::function<bool()>;

  static std::shared_ptr<PendingAnswer> create(std::string command, Finish finish, Post post,
                                               OnMainThread on_main_thread);

  // True when this became the call's answer; false when the call was answered before.
  bool answer(app::CommandAnswer answer);
  bool answered() const { return answered_.load(); }
  const std::string& command() const { return command_; }

  // A responder for the command. Dropping all its copies unanswered answers the call (on the main
  // thread, after whatever the main thread is doing now) with the error above.
  app::Responder responder();

 private:
  PendingAnswer(std::string command, Finish finish, Post post, OnMainThread on_main_thread);

  std::string command_;
  Finish finish_;
  Post post_;
  OnMainThread on_main_thread_;
  std::atomic<bool> answered_{false};
};

}  // namespace quillmere::desktop_shell
