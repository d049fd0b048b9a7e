// The per-call channels of the pages and the one ordered path their messages and the calls'
// answers take to each page.
//
// A page names the channels of a call; the shell opens them for the calling page when the call
// arrives. Ids are the page's own and scoped to their view (the shell numbers every page a web
// view loads afresh): two pages may use the same number, and a page never receives the messages
// of a page shown before it. A
// channel passed to several calls at once stays open until the last of them ends. When a call
// ends, each channel it releases for the last time gets an end mark behind its last message, and
// the call's answer waits behind both: the page sees every message a call sent before answering,
// then the channel's end, then the answer. All channels of a view close when the view loads
// another page or goes away.
//
// Messages are queued per view and handed to the page in batches (one script per view and flush,
// however many messages it carries); the shell flushes once per frame, and at once when an answer
// is waiting. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_handle.h"

namespace quillmere::desktop_shell {

using ViewId = app::ViewId;

class ChannelRegistry {
 public:
  using After = std::function<void()>;

  // What a flush hands to one view: the script that delivers the queued messages and end marks
  // (empty when there are none), and the answers to finish once the page has run it.
  struct Delivery {
    std::string script;
    std::vector<After> after;
    std::size_t messages = 0;
  };

  // Opens `channel` for a call of its view.
  void open(app::ChannelRef channel);

  // Queues a message for the page when the channel is open and not muted. True when no flush of
  // every view is pending yet: the caller then schedules one (take_all), which takes this message
  // and every one queued until it runs. The message is written with its keys in their order.
  bool send(app::ChannelRef channel, const nlohmann::ordered_json& message);

  // Later messages on the channel are dropped. Unknown channels are ignored.
  void mute(app::ChannelRef channel);

  // A call of `view` that carried `channels` has ended: releases them (end marks for those no
  // other call holds) and queues `after` (which finishes the call's answer) behind everything
  // queued for the view so far.
  void end_call(ViewId view, std::span<const app::ChannelId> channels, After after);

  // Takes what is queued for one view, or for every view (the pending flush: the next message
  // asks for another).
  Delivery take(ViewId view);
  std::vector<std::pair<ViewId, Delivery>> take_all();

  // Closes every channel of `view` and drops its queued messages; the answers that were waiting
  // are returned, to be finished at once.
  std::vector<After> close_view(ViewId view);

  // Open channels and views with something queued (a long-lived page must not make these grow).
  std::size_t open_channels() const;
  std::size_t queued_views() const;

 private:
  struct Entry {
    std::size_t calls = 0;  // calls in flight that carry the channel
    bool muted = false;
  };
  struct Outbox {
    std::vector<std::string> items;  // "[id,message]" or "[id]" (the end mark), in order
    std::vector<After> after;
  };
  Delivery take_locked(std::unordered_map<ViewId, Outbox>::iterator it);

  mutable std::mutex mutex_;
  std::map<app::ChannelRef, Entry> channels_;
  std::unordered_map<ViewId, Outbox> outboxes_;
  bool flush_pending_ = false;
};

// JSON text that is valid inside a script for any payload: ASCII only, bad UTF-8 replaced.
std::string script_json(const nlohmann::json& value);
std::string script_json(const nlohmann::ordered_json& value);

// The JavaScript that hands a batch of channel items ("[id,message]" or "[id]") to the bridge.
std::string delivery_script(std::span<const std::string> items);

}  // namespace quillmere::desktop_shell
