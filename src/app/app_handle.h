// What the back end may ask of the running application: emit named events to every page, send a
// message on a per-call channel, and show or focus a window. The desktop shell implements it over
// GTK/WebKit; a headless handle records the same traffic for tests and the command runner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::app {

using ChannelId = std::uint64_t;
// The shell's number of one web view; 0 where there is none (the headless runner, tests).
using ViewId = std::uint64_t;

// A per-call channel: the page chose `id`, which is unique only within its view.
struct ChannelRef {
  ViewId view = 0;
  ChannelId id = 0;
  friend bool operator==(const ChannelRef&, const ChannelRef&) = default;
  friend auto operator<=>(const ChannelRef&, const ChannelRef&) = default;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers `payload` under the event `name` to every page of every window.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;

  // Sends one message on the channel the page opened for a call. Messages of one channel arrive
  // in the order they were sent and before the call's answer; once the channel is muted, or its
  // call has ended, they are dropped. A message reaches the page with its keys in the order the
  // sender put them (a stream delta leads with its "kind").
  virtual void send_channel(ChannelRef channel, const nlohmann::ordered_json& message) = 0;

  // Mutes a channel: later messages on it are dropped.
  virtual void mute_channel(ChannelRef channel) = 0;

  // Shows and focuses the window with this label; false when there is no such window.
  virtual bool show_and_focus(std::string_view window_label) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace quillmere::app
