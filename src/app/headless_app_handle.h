// An application handle without a display, for tests and the headless command runner: it records
// every event and channel message in order and hands each to an optional observer as it arrives.
// It has no windows, so show_and_focus is always false.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace quillmere::app {

class HeadlessAppHandle : public AppHandle {
 public:
  // One recorded item: an event (`channel` unset) or a channel message.
  struct Record {
    std::string event;               // event name; empty for a channel message
    std::optional<ChannelId> channel;  // the page's channel number
    nlohmann::json payload;
    nlohmann::ordered_json message;  // a channel message as sent, its keys in their order
  };
  using Observer = std::function<void(const Record&)>;

  HeadlessAppHandle() = default;
  explicit HeadlessAppHandle(Observer observer) : observer_(std::move(observer)) {}

  void emit(std::string_view name, const nlohmann::json& payload) override;
  void send_channel(ChannelRef channel, const nlohmann::ordered_json& message) override;
  void mute_channel(ChannelRef channel) override;
  bool show_and_focus(std::string_view window_label) override;

  std::vector<Record> records() const;

 private:
  void record(Record r);

  Observer observer_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::set<ChannelRef> muted_;
};

}  // namespace quillmere::app
