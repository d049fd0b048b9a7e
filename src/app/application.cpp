#include "app/application.h"

#include <mutex>


namespace quillmere::app {

namespace {

std::mutex handle_mutex;
AppHandlePtr handle_slot;

}  // namespace

WorkerPool& async_runtime() {
  static WorkerPool* pool = new WorkerPool("qm-async", default_runtime_threads());
  return *pool;
}

WorkerPool& blocking_pool() {
  static WorkerPool* pool = new WorkerPool("qm-blocking", default_runtime_threads());
  return *pool;
}

void set_app_handle(AppHandlePtr handle) {
  std::lock_guard lock(handle_mutex);
  if (!handle_slot) handle_slot = std::move(handle);
}

AppHandlePtr current_app_handle() {
  std::lock_guard lock(handle_mutex);
  return handle_slot;
}

}  // namespace quillmere::app
