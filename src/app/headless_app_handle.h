// An application handle without a display, for tests and the headless command runner: it records
// every event and channel message in order and hands each to an optional observer as it arrives.
// The command runner, which only prints what it observes, asks it to keep nothing: a long
// streamed answer would otherwise stay held, message by message, until the runner ends. It has
// no windows, so show_and_focus is always false.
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
  enum class Keep { kRecords, kNothing };
  explicit HeadlessAppHandle(Observer observer, Keep keep = Keep::kRecords)
      : observer_(std::move(observer)), keep_(keep) {}

  void emit(std::string_view name, const nlohmann::json& payload) override;
  void send_channel(ChannelRef channel, const nlohmann::ordered_json& message) override;
  void mute_channel(ChannelRef channel) override;
  bool show_and_focus(std::string_view window_label) override;

  // What was recorded; always empty for Keep::kNothing.
  std::vector<Record> records() const;

 private:
  void record(Record r);

  Observer observer_;
  Keep keep_ = Keep::kRecords;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::set<ChannelRef> muted_;
};

}  // namespace quillmere::app
