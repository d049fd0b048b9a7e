// The stop signal of one piece of work: a command call, or work that runs on after its call (a
// download, a command run). It fires once, for the first of these reasons: the page aborted the
// call, a named cancel reached it (cancel_registry.h), its view closed, or the program exits.
//
// Most work watches token(), which fires for every reason. Work whose result must outlive its
// page (a chat turn that still stores its answer) watches outliving_token(), which ignores the
// view closing; such work only stops sending when view_closed() (its channel messages are dropped
// once the view has gone in any case).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillmere::app {

enum class StopReason : int { Aborted = 1, Cancelled, ViewClosed, Exit };

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  std::stop_token token() const { return any_.get_token(); }
  std::stop_token outliving_token() const { return outliving_.get_token(); }

  bool stop_requested() const { return any_.stop_requested(); }
  bool view_closed() const { return view_closed_.load(); }
  // The first reason the signal fired for; none while it has not.
  std::optional<StopReason> reason() const {
    int r = reason_.load();
    return r == 0 ? std::nullopt : std::optional<StopReason>(static_cast<StopReason>(r));
  }

  // Fires the signal (stop callbacks run on the calling thread). The view closing fires token()
  // only; every other reason fires both tokens.
  void stop(StopReason reason) {
    int none = 0;
    reason_.compare_exchange_strong(none, static_cast<int>(reason));
    if (reason == StopReason::ViewClosed) {
      view_closed_.store(true);
    } else {
      outliving_.request_stop();
    }
    any_.request_stop();
  }

 private:
  std::stop_source any_;
  std::stop_source outliving_;
  std::atomic<int> reason_{0};
  std::atomic<bool> view_closed_{false};
};

using StopSignalPtr = std::shared_ptr<StopSignal>;

}  // namespace quillmere::app
