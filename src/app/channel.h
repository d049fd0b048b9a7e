// The per-call channel a command writes to (streamed chat deltas): the channel number the page
// chose within the calling web view, sent through the application handle to that view. The page
// gets the channel's messages in order, then its end, then the call's answer; messages sent after
// the call has ended are dropped.
#pragma once

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::app {

class Channel {
 public:
  Channel() = default;
  Channel(AppHandlePtr handle, ChannelRef ref) : handle_(std::move(handle)), ref_(ref) {}

  ChannelId id() const { return ref_.id; }
  ChannelRef ref() const { return ref_; }
  // Sends one message; messages arrive in the order they were sent, and not at all once muted.
  void send(const nlohmann::ordered_json& message) const {
    if (handle_) handle_->send_channel(ref_, message);
  }
  void mute() const {
    if (handle_) handle_->mute_channel(ref_);
  }

 private:
  AppHandlePtr handle_;
  ChannelRef ref_;
};

}  // namespace quillmere::app
