/*
 * Turns a model's phase into the JSON event the page receives and sends it through an application
 * handle kept in one mutex-guarded slot. note_app_handle has to run before emit_status, since a
 * status sent without a handle is dropped, not queued.
 */
#include "model_store_core/status.h"

#include <mutex>

#include "app/event_catalog.h"

namespace quillmere::model_store {

namespace {

struct HandleSlot {
  std::mutex mutex;
  app::AppHandlePtr handle;
};

HandleSlot& slot() {
  // Allocated once and not deleted, so the slot stays valid for a thread that still emits while
  // static objects are being destroyed.
  static auto* s = new HandleSlot;
  return *s;
}

}  // namespace

std::string_view StoreStatus::state_text() const {
  switch (phase) {
    case Phase::Absent: return "absent";
    case Phase::Provisioning: return "provisioning";
    case Phase::Downloading: return "downloading";
    case Phase::Ready: return "ready";
  }
  return "absent";
}

std::optional<std::uint8_t> StoreStatus::progress() const {
  if (phase == Phase::Provisioning || phase == Phase::Downloading) return percent;
  return std::nullopt;
}

nlohmann::json ModelStoreStatusEvent::payload() const {
  nlohmann::json p = nlohmann::json::object();
  p["id"] = id;
  auto percent = status.progress();
  p["progress"] = percent ? nlohmann::json(*percent) : nlohmann::json(nullptr);
  p["state"] = std::string(status.state_text());
  return p;
}

void note_app_handle(app::AppHandlePtr handle) {
  std::lock_guard lock(slot().mutex);
  if (!slot().handle) slot().handle = std::move(handle);
}

app::AppHandlePtr noted_app_handle() {
  std::lock_guard lock(slot().mutex);
  return slot().handle;
}

void emit_status(std::string_view id, StoreStatus status) {
  // The handle is copied out under the lock and used after its release, so emit_event does not run
  // with the mutex held.
  auto handle = noted_app_handle();
  if (!handle) return;
  try {
    app::emit_event(handle, ModelStoreStatusEvent{std::string(id), status});
  } catch (...) {
    // The page's loss, never the download's.
  }
}

}  // namespace quillmere::model_store
