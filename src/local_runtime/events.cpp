/*
 * Sends the runtime's events to the app through one shared handle. Each send copies the handle
 * under the mutex and emits after the lock is released, so a slow emit does not block other
 * callers.
 */
#include "local_runtime/events.h"

#include "app/event_catalog.h"

namespace quillmere::local_runtime {

nlohmann::json LocalRuntimeStatus::payload() const {
  // An unset progress or port is sent as null, so the keys are always present.
  return {{"id", id},
          {"state", state},
          {"progress", progress ? nlohmann::json(*progress) : nlohmann::json()},
          {"port", port ? nlohmann::json(*port) : nlohmann::json()}};
}

void RuntimeEvents::note_app_handle(app::AppHandlePtr handle) {
  std::lock_guard lock(mutex_);
  // The first non-null handle stays; later ones are ignored.
  if (!handle_) handle_ = std::move(handle);
}

app::AppHandlePtr RuntimeEvents::handle() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

void RuntimeEvents::emit_runtime_status(std::string_view id, std::string_view state,
                                        std::optional<std::uint8_t> progress, std::optional<std::uint16_t> port) {
  app::emit_event(handle(), LocalRuntimeStatus{id, state, progress, port});
}

void RuntimeEvents::emit_local_event(std::string_view name, const nlohmann::json& payload) {
  // Without a handle the event is dropped.
  if (auto h = handle()) h->emit(name, payload);
}

RuntimeEvents& runtime_events() {
  static RuntimeEvents events;
  return events;
}

StatusReport process_status_report() {
  // Captures nothing and looks the handle up per call, so it may be created before one is noted.
  return [](std::string_view id, std::string_view state, std::optional<std::uint8_t> progress,
            std::optional<std::uint16_t> port) { runtime_events().emit_runtime_status(id, state, progress, port); };
}

}  // namespace quillmere::local_runtime
