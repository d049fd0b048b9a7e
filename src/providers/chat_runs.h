// The chat runs that can be cancelled: each run's stop signal is enrolled in the command core's
// cancel registry under {"chat_session", request_id}, so cancel_chat_session reaches it with
// app::cancel_registry().cancel("chat_session", id). A new run under an id already in use
// cancels the earlier one first. Beside that this keeps the count of runs whose worker is still
// going; it falls when a worker ends, cancelled or not, and the idle hook runs (on a thread of
// its own) whenever it falls to zero.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/cancel_registry.h"
#include "app/stop_signal.h"

namespace quillmere::providers {

inline constexpr std::string_view kChatCancelKind = "chat_session";

class ChatRuns {
 public:
  struct Run {
    app::StopSignalPtr signal = std::make_shared<app::StopSignal>();
    app::CancelRegistry::Ticket ticket;  // empty when the run has no id
  };

  // A run; enrolled for cancelling when it has an id.
  Run start(const std::optional<std::string>& request_id);
  // The run's worker has ended.
  void finish();

  std::size_t active_runs() const;
  bool no_chat_run_active() const { return active_runs() == 0; }
  void set_idle_hook(std::function<void()> hook);

 private:
  mutable std::mutex m_;
  std::size_t active_ = 0;
  std::function<void()> idle_hook_;
};

// The process's chat runs.
ChatRuns& chat_runs();

// What cancel_chat_session does: cancels the run under that id (nothing when none runs).
void cancel_chat_run(std::string_view request_id);

}  // namespace quillmere::providers
