// Chat runs that the page can cancel by the request id it gave them, and the count of runs under
// way that the local runtime reads to find idle moments.
//
// A run is enrolled in the command core's cancel registry under {"chat_session", <request id>};
// cancel_chat_session fires it there. A later run under the same id ends the earlier one's wait
// at once (it is stopped as cancelled), so only the newest run answers to the id.
//
// A registration is released by its owner, and releasing withdraws only that registration: an
// earlier run released after a newer one took its id leaves the newer run enrolled and running.
//
//   auto run = abort_registry().register_run(request_id);
//   ... wait for the turn or run.signal()->token() ...
//   run.release();   // or let it go out of scope
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/cancel_registry.h"
#include "app/lanes.h"
#include "app/stop_signal.h"

namespace quillmere::cancel_session {

inline constexpr std::string_view kChatCancelKind = "chat_session";

class AbortRegistry {
 public:
  // One counted run. Move-only; the destructor releases it.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration() { release(); }

    // Fires when the run was cancelled by its id, replaced by a later run of the same id, or the
    // program exits.
    const app::StopSignalPtr& signal() const { return signal_; }
    bool aborted() const { return signal_ && signal_->stop_requested(); }

    // Withdraws this registration and lowers the count of runs; later calls do nothing.
    void release();

   private:
    friend class AbortRegistry;
    AbortRegistry* registry_ = nullptr;
    app::StopSignalPtr signal_;
    app::CancelRegistry::Ticket ticket_;
  };

  explicit AbortRegistry(app::CancelRegistry& cancels) : cancels_(cancels) {}

  [[nodiscard]] Registration register_run(std::string_view request_id);
  // Fires the run registered under the id; nothing when there is none. The run stays counted
  // until its owner releases it.
  void fire(std::string_view request_id);

  // Runs registered and not yet released.
  std::size_t active_runs() const { return active_.load(); }
  bool no_chat_run_active() const { return active_runs() == 0; }

  // What runs on an "auto-bench-rearm" thread when the last counted run is released (the local
  // runtime's re-arming of its benchmark). Without one, no thread is started.
  void set_rearm_hook(std::function<void()> hook);
  // Joins the re-arm threads; none starts afterwards (the program's exit, or the registry's end).
  void stop_rearm_threads() { rearms_.stop(); }

 private:
  void released();

  app::CancelRegistry& cancels_;
  std::atomic<std::size_t> active_{0};
  std::mutex hook_mutex_;
  std::function<void()> rearm_;
  app::ThreadGroup rearms_{"auto-bench-rearm"};
};

// The process's registry, over the process's cancel registry.
AbortRegistry& abort_registry();

// The module's exit step: the process registry's re-arm threads are joined.
void stop_abort_registry_threads();

// cancel_chat_session: fires the run of that request id; always answers null.
void cancel_chat_session(std::string_view request_id);

}  // namespace quillmere::cancel_session
