/*
 * Shows a folder in a file-manager window, preferring one that is already open. open_fs_window
 * asks find_existing_window for a match and, if there is one, has focus_and_tile raise and place
 * it; otherwise it starts a new window and leaves a background thread to find out which window
 * that was. Both paths write what they learn into one process-wide registry of folder, window and
 * title, which later calls search. Access to the registry goes through its mutex, and calls to the
 * shell are made without holding it.
 */
#include "fs_windows/fs_windows.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/lanes.h"
#include "app/log.h"
#include "child_process/spawn.h"
#include "shell_tiling/extension.h"
#include "tiling_commands/tiling.h"
#include "window_tracker/helper_run.h"

namespace quillmere::fs_windows {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::fs_windows";

struct Registry {
  std::mutex mutex;
  std::vector<FsWindowEntry> entries;
};

// Allocated once and never destroyed, so a background thread still running while the program's
// statics are torn down finds it intact.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Holds both the threads that look for new windows and those that collect ended child processes;
// like the registry, it is never destroyed.
app::ThreadGroup& registrars() {
  static auto* group = new app::ThreadGroup("qm-fs-windows");
  return *group;
}

// Changes only A to Z; other bytes, including those of UTF-8 sequences, pass through as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool binary_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    // Without a colon left, substr takes the whole remainder, so the last entry is tested before
    // the loop ends.
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    std::error_code ec;
    // Empty entries are skipped: "/a::/b" tests /a and /b, not the current folder.
    if (!dir.empty() && std::filesystem::is_regular_file(dir / name, ec)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Starts a program without waiting for it (it outlives this call in a session of its own).
Status start_detached(const std::string& program, std::vector<std::string> args) {
  child_process::SpawnSpec launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.environment = child_process::EnvironmentBase::Inherited;
  launch.grouping = child_process::Grouping::OwnSession;
  launch.in = launch.out = launch.err = child_process::Stdio::Null;
  auto child = child_process::spawn(launch);
  if (!child) return fail(child.error());
  // A thread of the group collects it when it ends, so it leaves no zombie behind.
  registrars().spawn([pid = child->pid](std::stop_token) { child_process::reap(pid); });
  // Success means that the process was started, not that it did its work or opened a window.
  return {};
}

bool show_items(const std::filesystem::path& item) {
  const std::string uris = "[" + nlohmann::json(to_uri(item)).dump() + "]";
  auto run = window_tracker::run_helper(
      "gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", uris, ""});
  return run && run->exit_code == 0;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// Every step here is best effort: a failure is at most logged, and the next step still runs.
void focus_and_tile(const std::string& window_id, const std::filesystem::path& folder,
                    const std::optional<std::filesystem::path>& select) {
  if (select) show_items(*select);
  app::log_info(kTarget, "[tiling-forensics] fs-window focus+retile: {}", folder.string());
  auto activated = shell_tiling::activate_window(window_id);
  // Two cases end here: the call failed, or it succeeded without activating the window, which the
  // log shows as None.
  if (!activated || !*activated) {
    app::log_warn(kTarget, "[fs-windows] activate {} failed ({}) \u2014 the tile still applies", window_id,
                  activated ? std::string("None") : "Some(" + nlohmann::json(activated.error()).dump() + ")");
  }
  if (auto place = tiling_commands::hub_workarea_and_side(own_pid())) {
    const auto r = tiling_geometry::child_tile_rect(place->side, place->area, shell_tiling::read_gap_settings());
    auto moved = shell_tiling::move_window(window_id, r.x, r.y, static_cast<std::int32_t>(r.width),
                                           static_cast<std::int32_t>(r.height), false);
    if (moved) app::log_info(kTarget, "[fs-windows] focused + tiled 2/3: {}", folder.string());
    else app::log_warn(kTarget, "[fs-windows] re-tile failed: {}", moved.error());
  }
  // The list is read again because find_existing_window compares titles exactly, so the entry
  // needs the current one. Storing it also makes this entry the newest; a window that has closed
  // meanwhile is not stored.
  if (auto windows = shell_tiling::list_windows()) {
    auto it = std::find_if(windows->begin(), windows->end(), [&](const auto& w) { return w.id == window_id; });
    if (it != windows->end()) {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      upsert_registry(r.entries, folder, window_id, it->title);
    }
  }
}

// Looks for the first manager window that was not in the snapshot and registers it for the folder.
// With 400 ms between looks and a limit of 8 s, there are at most 20 rounds; after that the window
// stays unregistered.
void spawn_registrar(std::optional<std::vector<shell_tiling::ShellWindow>> snapshot, std::filesystem::path folder) {
  registrars().spawn([snapshot = std::move(snapshot), folder = std::move(folder)](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // A stop request is noticed between rounds, so ending the thread can take one full sleep plus
    // one window query.
    while (std::chrono::steady_clock::now() < deadline && !stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      auto windows = shell_tiling::list_windows();
      if (!windows) return;
      for (const auto& w : *windows) {
        if (!is_manager_window(w)) continue;
        // Windows from before the launch are passed over. Without a snapshot, the first manager
        // window in the list is taken.
        if (snapshot && std::any_of(snapshot->begin(), snapshot->end(), [&](const auto& s) { return s.id == w.id; }))
          continue;
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        upsert_registry(r.entries, folder, w.id, w.title);
        return;
      }
    }
  });
}

}  // namespace

// Registry folders are compared as paths, so links are resolved first and two routes to one folder
// share an entry. A path that cannot be resolved, such as a missing one, is used as given.
std::filesystem::path canonical_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(folder, ec);
  return ec ? folder : resolved;
}

// Either field may carry the name, in any case: "org.gnome.Nautilus" matches.
bool is_manager_window(const shell_tiling::ShellWindow& w) {
  return ascii_lower(w.wm_class).find("nautilus") != std::string::npos ||
         ascii_lower(w.app_id).find("nautilus") != std::string::npos;
}

std::string to_uri(const std::filesystem::path& path) {
  // GLib returns null for a path that is not absolute; otherwise the string belongs to the caller
  // and is released with g_free below.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    // Not an absolute path: made absolute first, as the file manager would read it.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (uri == nullptr) return "file://" + path.string();
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

std::vector<std::string> nautilus_args(const std::filesystem::path& path, bool select) {
  std::vector<std::string> out{"--new-window"};
  if (select) out.push_back("--select");
  out.push_back(to_uri(path));
  return out;
}

void upsert_registry(std::vector<FsWindowEntry>& entries, const std::filesystem::path& folder,
                     const std::string& window_id, const std::string& title) {
  // Both conditions are needed to keep one entry per window and per folder: with (A, 1) and (B, 2)
  // stored, adding (A, 2) drops both. The caller holds the registry's lock when the entries are
  // the shared ones.
  std::erase_if(entries, [&](const FsWindowEntry& e) { return e.window_id == window_id || e.folder == folder; });
  entries.push_back(FsWindowEntry{folder, window_id, title});
}

// Returns a copy, so the caller can search it after the lock is released.
std::vector<FsWindowEntry> fs_registry() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.entries;
}

std::optional<std::string> find_existing_window(const std::filesystem::path& folder,
                                                const std::vector<shell_tiling::ShellWindow>& windows,
                                                const std::vector<FsWindowEntry>& entries) {
  // New entries are appended, so walking backwards meets the newest first.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->folder != folder) continue;
    auto w = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.id == e->window_id; });
    // A changed title suggests that the window has moved on to another folder, so it is not reused
    // on the strength of its entry.
    if (w != windows.end() && is_manager_window(*w) && w->title == e->title) return w->id;
  }
  const std::string name = folder.filename().string();
  // The root folder has no last component, so there is no title to look for.
  if (name.empty()) return std::nullopt;
  std::optional<std::string> found;
  int matches = 0;
  for (const auto& w : windows) {
    if (is_manager_window(w) && w.title == name) {
      ++matches;
      found = w.id;
    }
  }
  // Two windows with the same title could show different folders of that name, so only a single
  // match is accepted.
  return matches == 1 ? found : std::nullopt;
}

Status open_fs_window(const std::filesystem::path& path, bool select) {
  std::error_code ec;
  // False for a missing path too, which is then handled as a folder.
  const bool is_file = std::filesystem::is_regular_file(path, ec);
  std::filesystem::path folder = path;
  if (is_file && path.has_parent_path()) folder = path.parent_path();
  const auto canonical = canonical_folder(folder);
  const bool select_item = select && is_file;

  if (auto windows = shell_tiling::list_windows()) {
    if (auto id = find_existing_window(canonical, *windows, fs_registry())) {
      focus_and_tile(*id, canonical, select_item ? std::optional(path) : std::nullopt);
      return {};
    }
  }
  if (binary_on_path("nautilus")) {
    // Must be taken before the launch; otherwise the new window could be in the snapshot and the
    // registrar would pass it over.
    auto snapshot = shell_tiling::list_windows();
    if (start_detached("nautilus", nautilus_args(path, select_item))) {
      app::log_info(kTarget, "[fs-windows] new manager window: {} (select={})", folder.string(), select_item);
      spawn_registrar(snapshot ? std::optional(std::move(*snapshot)) : std::nullopt, canonical);
      return {};
    }
  }
  if (select_item && show_items(path)) return {};
  // The last resort opens the folder alone, without selecting the file.
  if (auto opened = start_detached("xdg-open", {folder.string()}); !opened) {
    return fail("xdg-open failed: " + opened.error());
  }
  return {};
}

void stop_fs_window_registrars() { registrars().stop(); }

}  // namespace quillmere::fs_windows
