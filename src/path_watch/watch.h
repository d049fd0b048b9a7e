// Watching a folder (or one file) for a fixed window and summing up what changed, for the
// agents' watch tool. The watch runs on the calling thread over inotify: it blocks that thread
// for the window (or until the caller's stop), keeps the create, modify and remove changes it
// sees (opening and reading files are not changes), and owns nothing once it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::path_watch {

// The longest window a watch may ask for; a longer one is shortened to it.
inline constexpr std::chrono::milliseconds kMaxWatchWindow{60000};

// One change: the changed path as text (invalid UTF-8 replaced) and "create", "modify" or
// "remove". A rename is a "modify" of the old and of the new name.
struct WatchEvent {
  std::string path;
  std::string kind;
  bool operator==(const WatchEvent&) const = default;
};

struct WatchRequest {
  std::filesystem::path target;  // an existing folder or file
  bool recursive = true;         // also every folder below (created ones too), links not followed
  std::chrono::milliseconds window{5000};
  std::stop_token stop;          // ends the window early
  // Called once every watch is in place, before the window's first wait (tests make their
  // changes from here).
  std::function<void()> on_ready;
};

// The changes seen during the window, in arrival order. "Failed to create file watcher: {e}" when
// inotify cannot be set up, "Failed to watch path: {e}" when the target cannot be watched. Errors
// during the window (a lost-events overflow) are logged and the watch goes on.
Result<std::vector<WatchEvent>> watch_changes(const WatchRequest& request);

// The changes grouped by parent folder: [{"dir", "creates", "removes", "modifies", "sample"}],
// the sample holding the first 5 counted paths, rows ordered by their total (largest first), then
// by folder in byte order. Events whose path is missing or empty are skipped; a kind other than
// the three still makes its folder a row of zeros.
nlohmann::ordered_json coalesce_events(const nlohmann::json& events);

nlohmann::json to_json(const std::vector<WatchEvent>& events);

}  // namespace quillmere::path_watch
