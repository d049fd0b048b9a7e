/*
 * Collects messages for the pages' channels in one outbox per view and hands each outbox over as a
 * single script. open counts the calls using a channel, send queues while it is open, and end_call
 * queues the end mark once the last call is done. The two take methods empty the outboxes. One
 * mutex guards the channels, the outboxes and the flush flag.
 */
#include "desktop_shell/channel_registry.h"

#include <string>
#include <utility>

namespace quillmere::desktop_shell {

// Output is pure ASCII on one line, and invalid UTF-8 becomes a replacement character where dump
// would otherwise throw.
std::string script_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
// A separate overload keeps the keys in insertion order; plain json would sort them.
std::string script_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string delivery_script(std::span<const std::string> items) {
  // The && makes the script do nothing on a page without the object. Items `[7,"a"]` and `[7]` end
  // up as `deliver([[7,"a"],[7]]);`.
  std::string script = "window.__quillmere_ipc&&window.__quillmere_ipc.deliver([";
  std::size_t size = script.size() + 3;
  for (const auto& item : items) size += item.size() + 1;
  script.reserve(size);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) script += ',';
    script += items[i];
  }
  script += "]);";
  return script;
}

void ChannelRegistry::open(app::ChannelRef channel) {
  std::lock_guard lock(mutex_);
  ++channels_[channel].calls;
}

bool ChannelRegistry::send(app::ChannelRef channel, const nlohmann::ordered_json& message) {
  // The message is serialised before the lock is taken (it may be large); muting and the call's
  // end are judged under the lock, when the message joins its view's queue.
  std::string item = "[" + std::to_string(channel.id) + "," + script_json(message) + "]";
  std::lock_guard lock(mutex_);
  auto it = channels_.find(channel);
  if (it == channels_.end() || it->second.muted) return false;
  outboxes_[channel.view].items.push_back(std::move(item));
  // True only for the first message queued since take_all cleared the flag, so a burst asks for
  // one flush. take leaves the flag alone.
  return !std::exchange(flush_pending_, true);
}

void ChannelRegistry::mute(app::ChannelRef channel) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(channel);
  // The entry stays, so its calls are still counted and its end mark is still sent.
  if (it != channels_.end()) it->second.muted = true;
}

void ChannelRegistry::end_call(ViewId view, std::span<const app::ChannelId> channels, After after) {
  std::lock_guard lock(mutex_);
  Outbox& box = outboxes_[view];
  for (app::ChannelId id : channels) {
    auto it = channels_.find(app::ChannelRef{view, id});
    if (it == channels_.end()) continue;  // the view closed while the call ran
    // With two calls on channel 7, the first end leaves a count of 1 and the second queues "[7]",
    // behind the messages already waiting.
    if (--it->second.calls > 0) continue;
    channels_.erase(it);
    box.items.push_back("[" + std::to_string(id) + "]");
  }
  box.after.push_back(std::move(after));
}

// The caller holds mutex_, and its iterator is invalid afterwards.
ChannelRegistry::Delivery ChannelRegistry::take_locked(std::unordered_map<ViewId, Outbox>::iterator it) {
  Delivery d;
  if (!it->second.items.empty()) d.script = delivery_script(it->second.items);
  d.messages = it->second.items.size();
  d.after = std::move(it->second.after);
  outboxes_.erase(it);
  return d;
}

ChannelRegistry::Delivery ChannelRegistry::take(ViewId view) {
  std::lock_guard lock(mutex_);
  auto it = outboxes_.find(view);
  if (it == outboxes_.end()) return {};
  return take_locked(it);
}

std::vector<std::pair<ViewId, ChannelRegistry::Delivery>> ChannelRegistry::take_all() {
  std::lock_guard lock(mutex_);
  // Cleared under the same lock that drains the queues, so a later send returns true and no
  // message is left without a flush.
  flush_pending_ = false;
  std::vector<std::pair<ViewId, Delivery>> out;
  out.reserve(outboxes_.size());
  while (!outboxes_.empty()) {
    auto it = outboxes_.begin();
    ViewId view = it->first;
    out.emplace_back(view, take_locked(it));
  }
  return out;
}

std::vector<ChannelRegistry::After> ChannelRegistry::close_view(ViewId view) {
  std::lock_guard lock(mutex_);
  std::erase_if(channels_, [view](const auto& item) { return item.first.view == view; });
  std::vector<After> after;
  if (auto it = outboxes_.find(view); it != outboxes_.end()) {
    // Unsent messages are dropped with the view, but the after entries go back to the caller.
    after = std::move(it->second.after);
    outboxes_.erase(it);
  }
  return after;
}

std::size_t ChannelRegistry::open_channels() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

std::size_t ChannelRegistry::queued_views() const {
  std::lock_guard lock(mutex_);
  return outboxes_.size();
}

}  // namespace quillmere::desktop_shell
