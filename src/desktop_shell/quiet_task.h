#pragma once

#include <glib.h>

#include <functional>

namespace quillmere::desktop_shell {

// A task run once the program has been quiet for a while: each activity() postpones it, and it runs
// once per burst of activity (the shell gives freed memory back this way after boot and after each
// burst of calls). Used on the GLib main thread only; the task runs there too.
class QuietTask {
 public:
  QuietTask(guint quiet_ms, std::function<void()> task);
  ~QuietTask();
  QuietTask(const QuietTask&) = delete;
  QuietTask& operator=(const QuietTask&) = delete;

  void activity();

 private:
  static gboolean fire(gpointer self);

  guint quiet_ms_;
  std::function<void()> task_;
  guint source_ = 0;
};

}  // namespace quillmere::desktop_shell
