// Which page owns each open per-call channel. A page names the channels of a call; the shell opens
// them for the calling view. A message is routed only while its channel is open and not muted;
// all channels of a view close when the view loads another page or goes away. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/app_handle.h"
#include "utils/result.h"

namespace quillmere::desktop_shell {

using ViewId = std::uint64_t;

class ChannelRegistry {
 public:
  // Opens `channel` for `view`. Re-opening a view's own channel is allowed; an id held by another
  // view is refused (ids are chosen by pages, and one page must never receive another's messages).
  Status open(app::ChannelId channel, ViewId view);

  // Later messages on the channel are dropped. Unknown ids are ignored.
  void mute(app::ChannelId channel);

  // The view a message on `channel` goes to: nullopt when the channel is unknown or muted.
  std::optional<ViewId> route(app::ChannelId channel) const;

  // Closes every channel of `view`.
  void close_view(ViewId view);

 private:
  struct Entry {
    ViewId view;
    bool muted;
  };
  mutable std::mutex mutex_;
  std::unordered_map<app::ChannelId, Entry> channels_;
};

}  // namespace quillmere::desktop_shell
