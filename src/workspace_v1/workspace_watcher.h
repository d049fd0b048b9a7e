// The watcher loop: one recursive file-system watcher for the whole process over the folders of
// the registered workspaces, brought in line with the registry at start-up and then every 5
// seconds. Every create, modify and remove below an armed root becomes a workspace_file_changed
// payload (create, edit, delete) scoped to the innermost armed root that holds the path, unless
// a component of the path is on the ignore list. Emission goes through
// emit_workspace_file_changed_inner and its repeat suppression.
//
// Lock layout: the loop's state lock is held only to read and update the armed roots; watches
// are added and removed outside it, so the delivery thread, which takes the lock to pick a root,
// never waits on a reconcile pass that waits on it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/recursive_watcher.h"

namespace quillmere::workspace_v1 {

inline constexpr std::chrono::seconds kWatcherReconcileInterval{5};

// True when a component of the path is node_modules, target, .git, dist, build, .next, .cache,
// __pycache__, .venv or venv (exact, case-sensitive).
bool is_ignored(const fs::path& path);

class WorkspaceWatcherLoop {
 public:
  explicit WorkspaceWatcherLoop(app::AppHandlePtr handle);
  ~WorkspaceWatcherLoop();
  WorkspaceWatcherLoop(const WorkspaceWatcherLoop&) = delete;
  WorkspaceWatcherLoop& operator=(const WorkspaceWatcherLoop&) = delete;

  // One pass: creates the watcher when needed, arms desired roots that are not armed, disarms
  // armed roots that are no longer desired. Problems are logged only.
  void reconcile();

  // The armed roots with their workspace ids (tests and diagnostics).
  std::map<fs::path, std::optional<std::string>> armed_roots() const;

  // The watcher's handler: turns one event into payloads and emits them.
  void handle_fs_event(const FsEvent& event);

 private:
  app::AppHandlePtr handle_;
  mutable std::mutex mutex_;
  bool created_ = false;
  std::map<fs::path, std::optional<std::string>> armed_;
  std::unique_ptr<RecursiveWatcher> watcher_;  // destroyed first: its thread calls back into this
};

// The process's loop (the boot step starts it, the exit sequence stops it): one reconcile pass on
// the calling thread, then a thread of this module that reconciles every 5 seconds. Starting it
// while it runs does nothing.
void start_workspace_watcher_loop(app::AppHandlePtr handle);
// Stops the loop's thread and the watcher, and waits for both; a later start begins afresh.
void stop_workspace_watcher_loop();

}  // namespace quillmere::workspace_v1
