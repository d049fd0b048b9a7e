// The office session: what is open in the office editors. Which editor windows are on screen,
// which documents have a connector attached, and what is known of each (title, editor type,
// dirty state, the file behind it and its workspace).
//
// A document is tied to a file only by what the program knows: the path the connector reports in
// its hello, a pending open of the program's own (a launch that named the file), or a save-as the
// program asked for and saw confirmed. A folder scan for a file of the same name is only a guess:
// it is kept apart (`guessed_path`), shown as a guess, and never used to relaunch the editors on
// a file, to save or to copy a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"

namespace quillmere::office_bridge {

inline constexpr std::string_view kTitleSuffix = "\u2014 ONLYOFFICE";
inline constexpr std::string_view kSessionEvent = "onlyoffice-session-changed";

struct WindowGeometry {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// One visible top-level window as window tracking lists it.
struct VisibleWindow {
  std::uint64_t id = 0;
  std::string app_name;
  std::string title;
  bool is_focused = false;
  std::optional<WindowGeometry> geometry;
};

using WindowSource = std::function<Result<std::vector<VisibleWindow>>()>;
// Where the session reads the visible windows from (window tracking); without one, enumeration
// fails with "window tracking is not available".
void set_window_source(WindowSource source);

struct DocMeta {
  std::string title;
  std::string editor_type;
  std::optional<std::string> path;          // known: reported, opened or saved by the program
  std::optional<std::string> guessed_path;  // a file of the same name found by a folder scan
  std::optional<std::string> workspace_id;
  bool dirty_known = false;
  std::optional<bool> dirty;
};

struct OfficeWindow {
  std::uint64_t id = 0;
  std::string title;
  bool is_focused = false;
  std::optional<WindowGeometry> geometry;
};

struct OpenDoc {
  std::string doc_id;
  std::string title;
  std::string editor_type;
  std::optional<std::string> path;
  std::optional<std::string> guessed_path;
  std::optional<std::string> workspace_id;
  std::optional<std::string> relative_path;
  bool dirty_known = false;
  std::optional<bool> dirty;
  std::uint64_t last_seen_ms = 0;
};

struct SessionSnapshot {
  bool alive = false;
  std::vector<OfficeWindow> windows;
  std::vector<OpenDoc> docs;
};

nlohmann::ordered_json to_json(const OpenDoc& doc);
nlohmann::ordered_json to_json(const SessionSnapshot& snapshot);

// --- bridge events (each on the request's thread) ---
void on_hello(const app::AppHandlePtr& app, const std::string& doc_id, const std::string& title,
              const std::string& editor_type, std::optional<bool> dirty, bool dirty_known,
              const std::optional<std::string>& reported_path);
void on_stream_connected(const app::AppHandlePtr& app, const std::optional<std::string>& doc_id);
void on_stream_dropped(const app::AppHandlePtr& app);

// --- snapshots ---
std::vector<OfficeWindow> oo_windows();
SessionSnapshot snapshot_blocking();
std::vector<OpenDoc> docs_light_snapshot();
void emit_session_changed(const app::AppHandlePtr& app);

// The session watch: every 2 s the office windows are read; a change of the windows (ids,
// titles, focus, order) or of the number of streams, or a followed rename, emits the event. The
// first cycle never emits. Runs until stop_watch().
void start_watch(app::AppHandlePtr app, std::chrono::milliseconds period = std::chrono::seconds(2));
void stop_watch();
// One cycle of the watch, for tests: `previous` and `titles` are the loop's state.
bool watch_cycle(const app::AppHandlePtr& app, std::string& previous, std::map<std::uint64_t, std::string>& titles);

// --- document identity ---
void record_pending_open(const std::string& path);
void note_launch_tool_ran();
std::set<std::string> known_doc_ids();
std::optional<std::pair<std::string, std::optional<std::string>>> wait_for_new_doc(
    const std::set<std::string>& known, std::chrono::milliseconds timeout);

std::optional<std::string> correlate(const std::string& title);
std::optional<std::string> scan_workspace_for_title(const std::string& title);
std::optional<std::string> scan_roots_for_title(const std::vector<std::filesystem::path>& roots, const std::string& title);
bool is_skipped_scan_dir(std::string_view name);

std::vector<std::pair<std::string, std::filesystem::path>> registry_roots();  // (workspace id, folder)
std::optional<std::string> workspace_for_path(const std::string& path);
std::optional<std::string> relative_path_for(const std::string& path);

std::optional<std::string> doc_path_for(const std::string& doc_id);
bool any_doc_path_known();
std::optional<std::string> default_doc_id();
std::optional<std::string> doc_editor_type(const std::string& doc_id);
inline std::optional<std::string> editor_type_for(const std::string& doc_id) { return doc_editor_type(doc_id); }
std::optional<std::string> doc_display_title(const std::string& doc_id);
// The document's title and known path (for focusing), none for an unknown id.
std::optional<std::pair<std::string, std::optional<std::string>>> doc_title_and_path(const std::string& doc_id);

std::optional<std::string> extract_window_basename(std::string_view title);
std::optional<std::string> find_retitle_candidate(const std::map<std::string, DocMeta>& docs, const std::string& old_name,
                                                  const std::string& new_name);
bool apply_renamed_doc(const std::string& previous, const std::string& current);

// A save-as waiter: the path arrives when the session sees the document saved under a new name.
class PendingSave {
 public:
  std::optional<std::string> wait(std::chrono::milliseconds timeout);
  struct Shared;
  std::shared_ptr<Shared> shared;
};
PendingSave register_pending_save(const std::string& doc_id);
void resolve_pending_save(const std::string& doc_id, const std::string& path);
void push_path_state(const std::string& doc_id, bool known);

// Forgets every document, pending open, save waiter and scan result (tests).
void reset_session_for_tests();
// Moves the recorded time of pending opens and of the last launch back by `by` (tests).
void age_session_for_tests(std::chrono::milliseconds by);

}  // namespace quillmere::office_bridge
