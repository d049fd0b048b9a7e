// Work handed to the GTK main thread from any thread, run there in the order it was posted.
// Posting wakes the loop once per batch (the waker is g_idle on the desktop, a plain callback in
// tests); the main thread then runs everything queued so far, in order.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace quillmere::desktop_shell {

class MainThreadQueue {
 public:
  using Task = std::function<void()>;

  // `wake` is called (from the posting thread) when the queue goes from empty to non-empty.
  explicit MainThreadQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void post(Task task);

  // Runs the queued tasks in order on the calling (main) thread, including tasks posted while it
  // runs. Returns how many ran.
  std::size_t drain();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
};

}  // namespace quillmere::desktop_shell
