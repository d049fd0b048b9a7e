// An application handle that records the events it is given, with a bounded wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::workspace_v1::testing {

class RecordingHandle : public app::AppHandle {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
    cv_.notify_all();
  }
  void send_channel(app::ChannelRef, const nlohmann::ordered_json&) override {}
  void mute_channel(app::ChannelRef) override {}
  bool show_and_focus(std::string_view) override { return false; }

  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until pred(events) holds or the timeout passes; gives whether it held.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace quillmere::workspace_v1::testing
