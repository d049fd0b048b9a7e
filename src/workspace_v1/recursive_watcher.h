// A recursive file-system watcher over inotify, with its own delivery thread.
//
// watch(root) registers every folder below root (the root may be a link to a folder; links below
// it are never followed), and folders that
// appear later are registered as they come; entries found in such a new folder are reported as
// created too, so a `mkdir -p a/b && touch a/b/f` is not lost between the two steps. Events:
//   Create  a file or folder came into being
//   Modify  content or metadata changed, or a name changed: a rename reports one Modify for the
//           old path and one for the new path (a folder moved in is watched from then on)
//   Remove  a file or folder went away
// The handler runs on the delivery thread for every event, or with an error (queue overflow;
// events were lost, and every folder below the roots is registered again before it is told).
// watch/unwatch may be called from any thread while the handler runs: the watcher's own lock is
// never held while the handler runs. The destructor stops and joins the thread; it must not run
// on the delivery thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

namespace quillmere::workspace_v1 {

enum class FsEventKind { Create, Modify, Remove };

struct FsEvent {
  FsEventKind kind = FsEventKind::Modify;
  std::vector<std::filesystem::path> paths;  // absolute
};

class RecursiveWatcher {
 public:
  // Receives an event, or an error text.
  using Handler = std::function<void(const Result<FsEvent>&)>;

  // "inotify_init1: {e}" or "failed to start the watcher thread: {e}" on failure.
  static Result<std::unique_ptr<RecursiveWatcher>> create(Handler handler);

  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches root and everything below it. Fails when root is not a directory or its own watch
  // cannot be added (for example the limit of watches is reached); a sub-folder that cannot be
  // watched is skipped.
  Status watch(const std::filesystem::path& root);
  // Stops watching root (folders still covered by another watched root stay watched).
  Status unwatch(const std::filesystem::path& root);

  // Number of folders currently registered (tests).
  size_t watched_folder_count() const;

 private:
  struct State;
  explicit RecursiveWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::workspace_v1
