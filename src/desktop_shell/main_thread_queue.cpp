/*
 * Hands closures from any thread to the one that drains them, first in, first out. The mutex
 * guards only the queue and its flag, so a running task may post more without deadlock.
 */
#include "desktop_shell/main_thread_queue.h"

namespace quillmere::desktop_shell {

void MainThreadQueue::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    }
  }
  if (wake && wake_) wake_();
}

std::size_t MainThreadQueue::drain() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        wake_pending_ = false;
        return ran;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

}  // namespace quillmere::desktop_shell
