// The abort flag of one chat run: set once by the run's owner when the user cancels, read by the
// turn and its provider call. Besides the flag it carries a stop token, so a blocking network
// read or connect is cut off the moment the flag is set instead of at its next time-out.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>

namespace quillmere::chat_stream {

class RunAbort {
 public:
  // Sets the flag, then fires the token.
  void set() {
    flag_.store(true, std::memory_order_relaxed);
    source_.request_stop();
  }
  bool is_set() const { return flag_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& flag() const { return flag_; }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::atomic<bool> flag_{false};
  std::stop_source source_;
};

using RunAbortPtr = std::shared_ptr<RunAbort>;

}  // namespace quillmere::chat_stream
