#include "desktop_shell/quiet_task.h"

#include <utility>

namespace quillmere::desktop_shell {

QuietTask::QuietTask(guint quiet_ms, std::function<void()> task) : quiet_ms_(quiet_ms), task_(std::move(task)) {}

QuietTask::~QuietTask() {
  if (source_ != 0) g_source_remove(source_);
}

void QuietTask::activity() {
  if (source_ != 0) g_source_remove(source_);
  // Low priority: the task waits for the page's own work as well.
  source_ = g_timeout_add_full(G_PRIORITY_LOW, quiet_ms_, fire, this, nullptr);
}

gboolean QuietTask::fire(gpointer self) {
  auto* task = static_cast<QuietTask*>(self);
  task->source_ = 0;
  task->task_();
  return G_SOURCE_REMOVE;
}

}  // namespace quillmere::desktop_shell
