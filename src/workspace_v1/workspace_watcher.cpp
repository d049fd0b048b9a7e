#include "workspace_v1/workspace_watcher.h"

#include "app/lanes.h"

#include <set>
#include <system_error>
#include <condition_variable>
#include <thread>

#include <spdlog/spdlog.h>

#include "utils/data_dir.h"
#include "utils/utf8.h"
#include "workspace_v1/file_events.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1 {

namespace {

std::string lossy(const fs::path& p) { return utils::utf8_lossy(p.native()); }

}  // namespace

bool is_ignored(const fs::path& path) {
  static const std::set<std::string> kIgnored = {"node_modules", "target", ".git",        "dist",  "build",
                                                 ".next",        ".cache", "__pycache__", ".venv", "venv"};
  for (const auto& part : path)
    if (kIgnored.count(part.native())) return true;
  return false;
}

WorkspaceWatcherLoop::WorkspaceWatcherLoop(app::AppHandlePtr handle) : handle_(std::move(handle)) {}

WorkspaceWatcherLoop::~WorkspaceWatcherLoop() {
  std::unique_ptr<RecursiveWatcher> watcher;
  {
    std::lock_guard lock(mutex_);
    watcher = std::move(watcher_);
  }
  watcher.reset();  // joins the delivery thread outside the lock
}

void WorkspaceWatcherLoop::reconcile() {
  auto data = layout::DataDir::find();
  if (!data) return;
  std::map<fs::path, std::optional<std::string>> desired;
  for (const auto& e : read_recent(*data)) {
    if (!best_effort_is_dir(fs::path(e.last_known_path))) continue;
    desired[normal_folder_path(fs::path(e.last_known_path))] = e.workspace_id;
  }
  RecursiveWatcher* watcher = nullptr;
  std::map<fs::path, std::optional<std::string>> to_arm;
  std::vector<fs::path> to_disarm;
  {
    std::lock_guard lock(mutex_);
    if (!watcher_) {
      auto created = RecursiveWatcher::create([this](const Result<FsEvent>& ev) {
        if (ev) handle_fs_event(*ev);
      });
      if (!created) {
        spdlog::warn("[568A] workspace watcher init failed (the filetree keeps the tool-derived events only): {}",
                     created.error());
        return;
      }
      watcher_ = std::move(*created);
      armed_.clear();
    }
    watcher = watcher_.get();
    for (const auto& [path, id] : desired)
      if (!armed_.count(path)) to_arm.emplace(path, id);
    for (const auto& [path, id] : armed_)
      if (!desired.count(path)) to_disarm.push_back(path);
  }
  for (const auto& [path, id] : to_arm) {
    if (auto st = watcher->watch(path); !st) {
      spdlog::warn("[568A] watch failed for {}: {}", path.string(), st.error());
      continue;
    }
    spdlog::info("[568A] workspace root armed: {} (scope={})", path.string(), id.value_or("none"));
    std::lock_guard lock(mutex_);
    armed_[path] = id;
  }
  for (const auto& path : to_disarm) {
    {
      std::lock_guard lock(mutex_);
      armed_.erase(path);
    }
    (void)watcher->unwatch(path);
    spdlog::info("[568A] workspace root disarmed: {}", path.string());
  }
}

std::map<fs::path, std::optional<std::string>> WorkspaceWatcherLoop::armed_roots() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

void WorkspaceWatcherLoop::handle_fs_event(const FsEvent& event) {
  WorkspaceFileChangeKind kind;
  switch (event.kind) {
    case FsEventKind::Create: kind = WorkspaceFileChangeKind::Create; break;
    case FsEventKind::Modify: kind = WorkspaceFileChangeKind::Edit; break;
    case FsEventKind::Remove: kind = WorkspaceFileChangeKind::Delete; break;
    default: return;
  }
  fs::path root;
  std::optional<std::string> scope;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [candidate, id] : armed_) {
      bool holds = false;
      for (const auto& p : event.paths) holds = holds || path_starts_with(p, candidate);
      if (!holds) continue;
      if (!found || candidate.native().size() > root.native().size()) {
        root = candidate;
        scope = id;
        found = true;
      }
    }
  }
  if (!found) return;
  for (const auto& p : event.paths) {
    if (is_ignored(p)) continue;
    if (!path_starts_with(p, root)) continue;
    fs::path rel = p.lexically_relative(root);
    std::string rel_text = rel == "." ? std::string() : lossy(rel);
    if (rel_text.empty()) continue;
    WorkspaceFileChangedPayload payload;
    payload.workspace_scope = scope;
    payload.workspace_root = lossy(root);
    payload.relative_path = rel_text;
    payload.absolute_path = lossy(p);
    payload.kind = kind;
    payload.is_directory = best_effort_is_dir(p);
    spdlog::info("[568A] watcher event: kind={} path={} is_directory={}", kind_log(kind), payload.absolute_path,
                 payload.is_directory);
    if (handle_) emit_workspace_file_changed_inner(*handle_, payload);
  }
}

namespace {

std::mutex& process_loop_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<WorkspaceWatcherLoop>& process_loop() {
  static std::shared_ptr<WorkspaceWatcherLoop> loop;
  return loop;
}
app::ModuleThread& loop_thread() {
  static auto* thread = new app::ModuleThread("qm-ws-watch");
  return *thread;
}

}  // namespace

void start_workspace_watcher_loop(app::AppHandlePtr handle) {
  std::shared_ptr<WorkspaceWatcherLoop> loop;
  std::lock_guard lock(process_loop_mutex());
  if (process_loop()) return;
  process_loop() = std::make_shared<WorkspaceWatcherLoop>(std::move(handle));
  loop = process_loop();
  loop->reconcile();
  loop_thread().start([loop](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any tick;
    std::unique_lock wait_lock(m);
    // Each wait ends early when the loop is stopped.
    while (!tick.wait_for(wait_lock, stop, kWatcherReconcileInterval, [] { return false; }) &&
           !stop.stop_requested()) {
      loop->reconcile();
    }
  });
}

void stop_workspace_watcher_loop() {
  std::shared_ptr<WorkspaceWatcherLoop> loop;
  {
    std::lock_guard lock(process_loop_mutex());
    loop_thread().stop();
    loop = std::move(process_loop());
  }
  loop.reset();  // the last owner: the watcher's delivery thread is joined here
}

}  // namespace quillmere::workspace_v1
