// The per-call channel a command writes to (streamed chat deltas): the channel number the page
// chose, sent through the application handle to the calling web view.
#pragma once

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::app {

class Channel {
 public:
  Channel() = default;
  Channel(AppHandlePtr handle, ChannelId id) : handle_(std::move(handle)), id_(id) {}

  ChannelId id() const { return id_; }
  // Sends one message; messages arrive in the order they were sent, and not at all once muted.
  void send(const nlohmann::json& message) const {
    if (handle_) handle_->send_channel(id_, message);
  }
  void mute() const {
    if (handle_) handle_->mute_channel(id_);
  }

 private:
  AppHandlePtr handle_;
  ChannelId id_ = 0;
};

}  // namespace quillmere::app
