// The disk watch that brackets one sandboxed shell run: armed over the writable folders of the
// session's whitelist before the command starts, drained once after it ends, it reports what the
// command created or removed below those folders (files and folders whose path below the root
// has no component beginning with '.').
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "workspace_v1/file_events.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/recursive_watcher.h"

namespace quillmere::workspace_v1 {

// One whitelist entry as the disk watch needs it: the folder, and whether its access mode
// allows writing (write or readwrite).
struct WatchRoot {
  fs::path path;
  bool writable = false;
};

enum class DiskEventKind { Created, Removed };

struct DiskEvent {
  fs::path path;
  DiskEventKind kind;
  bool operator==(const DiskEvent&) const = default;
};

class DiskWatch {
 public:
  // Watches every writable existing folder of the whitelist; never fails (without a watcher,
  // "[536-F] disk watch unavailable: {e}" goes to standard error and the watch yields nothing).
  static DiskWatch arm(const std::vector<WatchRoot>& whitelist);

  DiskWatch(DiskWatch&&) noexcept;
  DiskWatch& operator=(DiskWatch&&) noexcept;
  ~DiskWatch();

  // Waits `settle` (120 ms) for late events, takes everything received, and stops watching.
  std::vector<WorkspaceFileChangedPayload> drain(const std::optional<std::string>& scope,
                                                 std::chrono::milliseconds settle = std::chrono::milliseconds(120));

  const std::vector<fs::path>& roots() const { return roots_; }

 private:
  struct Queue {
    std::mutex mutex;
    std::vector<DiskEvent> events;
  };
  DiskWatch() = default;
  std::shared_ptr<Queue> queue_;
  std::unique_ptr<RecursiveWatcher> watcher_;
  std::vector<fs::path> roots_;
};

std::vector<WorkspaceFileChangedPayload> derive_from_disk_events(const std::vector<DiskEvent>& events,
                                                                 const std::vector<fs::path>& roots,
                                                                 const std::optional<std::string>& scope);
// The longest root (by byte length) that is or holds the path.
std::optional<fs::path> owning_root(const fs::path& path, const std::vector<fs::path>& roots);
// The path below the root (the whole path when not under it), as lossy text.
std::string rel_under_root(const fs::path& path, const fs::path& root);
// No component below the root begins with '.' ("." itself does not count).
bool is_tree_visible(const fs::path& path, const fs::path& root);

}  // namespace quillmere::workspace_v1
