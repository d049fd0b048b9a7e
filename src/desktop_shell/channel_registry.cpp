#include "desktop_shell/channel_registry.h"

#include <string>

namespace quillmere::desktop_shell {

Status ChannelRegistry::open(app::ChannelId channel, ViewId view) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = channels_.try_emplace(channel, Entry{view, false});
  if (!inserted && it->second.view != view) {
    return fail("channel " + std::to_string(channel) + " is in use by another page");
  }
  return {};
}

void ChannelRegistry::mute(app::ChannelId channel) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(channel);
  if (it != channels_.end()) it->second.muted = true;
}

std::optional<ViewId> ChannelRegistry::route(app::ChannelId channel) const {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(channel);
  if (it == channels_.end() || it->second.muted) return std::nullopt;
  return it->second.view;
}

void ChannelRegistry::close_view(ViewId view) {
  std::lock_guard lock(mutex_);
  std::erase_if(channels_, [view](const auto& item) { return item.second.view == view; });
}

}  // namespace quillmere::desktop_shell
