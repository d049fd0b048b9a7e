/*
 * Records events and channel messages through one locked path, record(), after dropping messages
 * for muted channels.
 */
#include "app/headless_app_handle.h"

namespace quillmere::app {

// The mutex is not recursive, so an observer must not call emit or records() on this handle.
void HeadlessAppHandle::record(Record r) {
  // The observer runs under the lock so that records reach it in the order they are kept.
  std::lock_guard lock(mutex_);
  if (observer_) observer_(r);
  if (keep_ == Keep::kRecords) records_.push_back(std::move(r));
}

void HeadlessAppHandle::emit(std::string_view name, const nlohmann::json& payload) {
  record(Record{std::string(name), std::nullopt, payload});
}

void HeadlessAppHandle::send_channel(ChannelRef channel, const nlohmann::ordered_json& message) {
  {
    // This block releases the mutex before record() locks it again.
    std::lock_guard lock(mutex_);
    if (muted_.contains(channel)) return;
  }
  // The copy in payload has its keys sorted; message preserves their order.
  record(Record{{}, channel.id, nlohmann::json(message), message});
}

void HeadlessAppHandle::mute_channel(ChannelRef channel) {
  std::lock_guard lock(mutex_);
  muted_.insert(channel);
}

bool HeadlessAppHandle::show_and_focus(std::string_view) { return false; }

std::vector<HeadlessAppHandle::Record> HeadlessAppHandle::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace quillmere::app
