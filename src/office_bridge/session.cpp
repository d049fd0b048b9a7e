#include "office_bridge/session.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/log.h"
#include "office_bridge/queue.h"
#include "office_bridge/session_internal.h"

namespace quillmere::office_bridge {

using nlohmann::ordered_json;

namespace {

struct PendingOpen {
  std::string path;
  std::string name;
  std::uint64_t at_ms = 0;
};

struct Session {
  std::mutex opens_mu;
  std::vector<PendingOpen> pending_opens;
  std::mutex docs_mu;
  std::map<std::string, DocMeta> docs;
  // Documents whose hello came before any command stream of theirs was counted (the connector
  // greets, then opens its stream), with the time of that hello. A snapshot keeps such a
  // document's facts while it waits for its stream, at most kStreamGraceMs; once the stream is
  // counted the entry goes. Under docs_mu.
  std::map<std::string, std::uint64_t> awaiting_stream;
  std::mutex saves_mu;
  std::map<std::string, std::shared_ptr<PendingSave::Shared>> pending_saves;
  std::mutex source_mu;
  WindowSource windows;
};

Session& session() {
  static auto* s = new Session();
  return *s;
}

std::atomic<std::uint64_t> g_last_launch_ms{0};
constexpr std::uint64_t kStreamGraceMs = 10'000;
std::atomic<bool> g_enum_failure_logged{false};

ordered_json opt(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

}  // namespace

struct PendingSave::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> path;
  bool replaced = false;
};

std::optional<std::string> PendingSave::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared->mu);
  shared->cv.wait_for(lock, timeout, [&] { return shared->path.has_value() || shared->replaced; });
  return shared->path;
}

void set_window_source(WindowSource source) {
  std::lock_guard lock(session().source_mu);
  session().windows = std::move(source);
}

ordered_json to_json(const OpenDoc& d) {
  ordered_json j;
  j["doc_id"] = d.doc_id;
  j["title"] = d.title;
  j["editor_type"] = d.editor_type;
  j["path"] = opt(d.path);
  j["guessed_path"] = opt(d.guessed_path);
  j["workspace_id"] = opt(d.workspace_id);
  j["relative_path"] = opt(d.relative_path);
  j["dirty_known"] = d.dirty_known;
  j["dirty"] = d.dirty ? ordered_json(*d.dirty) : ordered_json(nullptr);
  j["last_seen_ms"] = d.last_seen_ms;
  return j;
}

ordered_json to_json(const SessionSnapshot& s) {
  ordered_json j;
  j["alive"] = s.alive;
  j["windows"] = ordered_json::array();
  for (const auto& w : s.windows) {
    ordered_json wj;
    wj["id"] = w.id;
    wj["title"] = w.title;
    wj["is_focused"] = w.is_focused;
    if (w.geometry) {
      wj["geometry"] = {{"x", w.geometry->x}, {"y", w.geometry->y}, {"width", w.geometry->width},
                        {"height", w.geometry->height}};
    } else {
      wj["geometry"] = nullptr;
    }
    j["windows"].push_back(std::move(wj));
  }
  j["docs"] = ordered_json::array();
  for (const auto& d : s.docs) j["docs"].push_back(to_json(d));
  return j;
}

std::vector<OfficeWindow> oo_windows() {
  WindowSource source;
  {
    std::lock_guard lock(session().source_mu);
    source = session().windows;
  }
  Result<std::vector<VisibleWindow>> listed =
      source ? source() : Result<std::vector<VisibleWindow>>(fail("window tracking is not available"));
  if (!listed) {
    if (!g_enum_failure_logged.exchange(true)) {
      app::log_warn(app::kEngineTarget,
                    "[OnlyOffice session] window enumeration failed (subsequent failures stay silent \u2014 the GNOME "
                    "Introspect denial is the documented posture on stock sessions): {}",
                    listed.error());
    } else {
      utils::log_record(app::kEngineTarget, spdlog::level::debug,
                        fmt::format("[OnlyOffice session] window enumeration failed: {}", listed.error()));
    }
    return {};
  }
  g_enum_failure_logged.store(false);
  std::vector<OfficeWindow> out;
  for (const auto& w : *listed) {
    if (w.app_name != "desktopeditors" && w.app_name != "onlyoffice") continue;
    out.push_back({w.id, w.title, w.is_focused, w.geometry});
  }
  return out;
}

namespace {

// Step 1 of the snapshot: one OpenDoc per stream that announced a document; the live ids.
std::vector<OpenDoc> docs_from_inventory(std::vector<std::string>& live) {
  std::vector<OpenDoc> docs;
  for (const auto& entry : state().stream_inventory_ms()) {
    if (!entry.doc_id) continue;
    live.push_back(*entry.doc_id);
    DocMeta meta;
    {
      std::lock_guard lock(session().docs_mu);
      if (auto it = session().docs.find(*entry.doc_id); it != session().docs.end()) meta = it->second;
    }
    OpenDoc d;
    d.doc_id = *entry.doc_id;
    d.title = meta.title;
    d.editor_type = meta.editor_type;
    d.path = meta.path;
    d.guessed_path = meta.guessed_path;
    d.workspace_id = meta.workspace_id;
    if (meta.path) d.relative_path = relative_path_for(*meta.path);
    d.dirty_known = meta.dirty_known;
    d.dirty = meta.dirty;
    d.last_seen_ms = entry.connected_at_ms;
    docs.push_back(std::move(d));
  }
  return docs;
}

// Drops the documents no stream announces, except those greeted moments ago whose stream has
// not been counted yet.
void prune_docs(const std::vector<std::string>& live) {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(session().docs_mu);
  auto& awaiting = session().awaiting_stream;
  std::erase_if(awaiting, [&](const auto& kv) {
    const bool is_live = std::find(live.begin(), live.end(), kv.first) != live.end();
    return is_live || (now > kv.second ? now - kv.second : 0) > kStreamGraceMs;
  });
  std::erase_if(session().docs, [&](const auto& kv) {
    return std::find(live.begin(), live.end(), kv.first) == live.end() && !awaiting.contains(kv.first);
  });
}

void drop_old_opens_locked(std::vector<PendingOpen>& opens) {
  const std::uint64_t now = now_ms();
  std::erase_if(opens, [&](const PendingOpen& p) { return (now > p.at_ms ? now - p.at_ms : 0) > 10'000; });
}

}  // namespace

SessionSnapshot snapshot_blocking() {
  SessionSnapshot snap;
  snap.windows = oo_windows();
  std::vector<std::string> live;
  snap.docs = docs_from_inventory(live);
  prune_docs(live);
  {
    std::lock_guard lock(session().opens_mu);
    drop_old_opens_locked(session().pending_opens);
  }
  snap.alive = !snap.windows.empty() || !snap.docs.empty();
  return snap;
}

std::vector<OpenDoc> docs_light_snapshot() {
  std::vector<std::string> live;
  auto docs = docs_from_inventory(live);
  if (!live.empty()) prune_docs(live);
  return docs;
}

void emit_session_changed(const app::AppHandlePtr& app) {
  auto snap = snapshot_blocking();
  if (!app) return;
  try {
    app->emit(kSessionEvent, nlohmann::json::parse(to_json(snap).dump()));
  } catch (const std::exception& e) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice session] emit failed: {}", e.what());
  }
}

namespace {

bool hello_facts_changed(const DocMeta* existing, const std::string& title, const std::string& editor_type,
                         std::optional<bool> dirty, bool dirty_known, const std::optional<std::string>& path,
                         const std::optional<std::string>& guessed) {
  if (!existing) return true;
  if (!title.empty() && !existing->path && existing->title != title) return true;
  if (!editor_type.empty() && editor_type != existing->editor_type) return true;
  if (path && path != existing->path) return true;
  if (guessed && guessed != existing->guessed_path) return true;
  if (dirty_known && (!existing->dirty_known || existing->dirty != dirty)) return true;
  return false;
}

}  // namespace

void on_hello(const app::AppHandlePtr& app, const std::string& doc_id, const std::string& title,
              const std::string& editor_type, std::optional<bool> dirty, bool dirty_known,
              const std::optional<std::string>& reported_path) {
  // The known path: what the connector reported, else a pending open of the program's own. A
  // folder scan only gives a guess.
  std::optional<std::string> path = reported_path;
  if (!path) path = correlate(title);
  std::optional<std::string> guessed;
  bool has_known_path = false;
  {
    std::lock_guard lock(session().docs_mu);
    auto it = session().docs.find(doc_id);
    has_known_path = it != session().docs.end() && it->second.path.has_value();
  }
  if (!path && !has_known_path) guessed = scan_workspace_for_title(title);
  std::optional<std::string> workspace = path ? workspace_for_path(*path) : std::nullopt;
  bool changed = false;
  {
    std::lock_guard lock(session().docs_mu);
    auto it = session().docs.find(doc_id);
    changed = hello_facts_changed(it == session().docs.end() ? nullptr : &it->second, title, editor_type, dirty,
                                  dirty_known, path, guessed);
    // A hello ahead of its stream: kept until the stream is counted (prune_docs).
    auto& awaiting = session().awaiting_stream;
    if (it == session().docs.end() || awaiting.contains(doc_id)) awaiting[doc_id] = now_ms();
    DocMeta& meta = session().docs[doc_id];
    if (!title.empty() && !meta.path) meta.title = title;
    if (!editor_type.empty()) meta.editor_type = editor_type;
    if (path) {
      meta.path = path;
      meta.guessed_path.reset();
      meta.workspace_id = workspace;
    } else if (guessed && !meta.path) {
      meta.guessed_path = guessed;
    }
    if (dirty_known) {
      meta.dirty = dirty;
      meta.dirty_known = true;
    }
  }
  if (path) push_path_state(doc_id, true);
  if (changed) emit_session_changed(app);
}

void on_stream_connected(const app::AppHandlePtr& app, const std::optional<std::string>& doc_id) {
  bool path_known = false;
  if (doc_id) {
    std::lock_guard lock(session().docs_mu);
    session().awaiting_stream.erase(*doc_id);
    path_known = session().docs.try_emplace(*doc_id).first->second.path.has_value();
  }
  // A hello that came before this stream resolved the path with no stream to tell it on.
  if (path_known) push_path_state(*doc_id, true);
  emit_session_changed(app);
}

void on_stream_dropped(const app::AppHandlePtr& app) { emit_session_changed(app); }

bool watch_cycle(const app::AppHandlePtr& app, std::string& previous, std::map<std::uint64_t, std::string>& titles) {
  const auto windows = oo_windows();
  bool renamed = false;
  for (const auto& w : windows) {
    auto it = titles.find(w.id);
    if (it != titles.end()) {
      const std::string before = it->second;
      it->second = w.title;
      if (apply_renamed_doc(before, w.title)) renamed = true;
    } else {
      titles.emplace(w.id, w.title);
    }
  }
  std::string signature;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i) signature += ';';
    signature += fmt::format("{}|{}|{}", windows[i].id, windows[i].is_focused ? "true" : "false", windows[i].title);
  }
  signature += fmt::format("#{}", state().stream_count());
  if (signature != previous || renamed) {
    const bool first = previous.empty();
    previous = signature;
    if (!first) {
      emit_session_changed(app);
      return true;
    }
  }
  return false;
}

namespace {

struct Watch {
  std::mutex mu;
  std::jthread thread;
};

Watch& watch() {
  static auto* w = new Watch();
  return *w;
}

}  // namespace

void start_watch(app::AppHandlePtr app, std::chrono::milliseconds period) {
  std::lock_guard lock(watch().mu);
  if (watch().thread.joinable()) return;
  watch().thread = std::jthread([app = std::move(app), period](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "office-watch");
    std::string previous;
    std::map<std::uint64_t, std::string> titles;
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      {
        std::unique_lock l(m);
        if (cv.wait_for(l, stop, period, [] { return false; })) break;
      }
      if (stop.stop_requested()) break;
      watch_cycle(app, previous, titles);
    }
  });
}

void stop_watch() {
  std::jthread t;
  {
    std::lock_guard lock(watch().mu);
    t = std::move(watch().thread);
  }
  if (t.joinable()) {
    t.request_stop();
    t.join();
  }
}

void record_pending_open(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::lock_guard lock(session().opens_mu);
  session().pending_opens.push_back({path, std::move(name), now_ms()});
}

void note_launch_tool_ran() { g_last_launch_ms.store(now_ms()); }

std::set<std::string> known_doc_ids() {
  std::lock_guard lock(session().docs_mu);
  std::set<std::string> out;
  for (const auto& [id, _] : session().docs) out.insert(id);
  return out;
}

std::optional<std::pair<std::string, std::optional<std::string>>> wait_for_new_doc(const std::set<std::string>& known,
                                                                                   std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> found;
  while (!found) {
    if (std::chrono::steady_clock::now() - start >= timeout) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::lock_guard lock(session().docs_mu);
    for (const auto& [id, _] : session().docs) {
      if (!known.count(id)) {
        found = id;
        break;
      }
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (true) {
    if (auto title = doc_display_title(*found)) return std::make_pair(*found, title);
    if (std::chrono::steady_clock::now() >= until) return std::make_pair(*found, std::optional<std::string>());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

PendingSave register_pending_save(const std::string& doc_id) {
  auto shared = std::make_shared<PendingSave::Shared>();
  std::shared_ptr<PendingSave::Shared> earlier;
  {
    std::lock_guard lock(session().saves_mu);
    auto& slot = session().pending_saves[doc_id];
    earlier = std::move(slot);
    slot = shared;
  }
  if (earlier) {
    {
      std::lock_guard lock(earlier->mu);
      earlier->replaced = true;
    }
    earlier->cv.notify_all();
  }
  return PendingSave{shared};
}

namespace {

std::shared_ptr<PendingSave::Shared> take_pending_save(const std::string& doc_id) {
  std::lock_guard lock(session().saves_mu);
  auto it = session().pending_saves.find(doc_id);
  if (it == session().pending_saves.end()) return nullptr;
  auto out = std::move(it->second);
  session().pending_saves.erase(it);
  return out;
}

bool has_pending_save(const std::string& doc_id) {
  std::lock_guard lock(session().saves_mu);
  return session().pending_saves.count(doc_id) > 0;
}

}  // namespace

void resolve_pending_save(const std::string& doc_id, const std::string& path) {
  auto waiter = take_pending_save(doc_id);
  if (!waiter) return;
  {
    std::lock_guard lock(waiter->mu);
    waiter->path = path;
  }
  waiter->cv.notify_all();
  app::log_info(app::kEngineTarget, "[OnlyOffice session] pending save-as resolved for {} \u2192 {}", doc_id, path);
}

void push_path_state(const std::string& doc_id, bool known) {
  state().notify("path_state", nlohmann::json{{"known", known}}, doc_id);
}

std::optional<std::string> doc_path_for(const std::string& doc_id) {
  std::lock_guard lock(session().docs_mu);
  auto it = session().docs.find(doc_id);
  if (it == session().docs.end()) return std::nullopt;
  return it->second.path;
}

bool any_doc_path_known() {
  std::lock_guard lock(session().docs_mu);
  for (const auto& [_, m] : session().docs) {
    if (m.path) return true;
  }
  return false;
}

std::optional<std::string> default_doc_id() {
  const std::uint64_t last = g_last_launch_ms.load();
  const std::uint64_t now = now_ms();
  const bool recent = last != 0 && (now > last ? now - last : 0) <= 60'000;
  std::optional<std::string> best;
  std::uint64_t best_ms = 0;
  for (const auto& e : state().stream_inventory_ms()) {
    if (!e.doc_id) continue;
    if (!best || (recent ? e.connected_at_ms >= best_ms : e.connected_at_ms < best_ms)) {
      best = e.doc_id;
      best_ms = e.connected_at_ms;
    }
  }
  return best;
}

std::optional<std::string> doc_editor_type(const std::string& doc_id) {
  std::lock_guard lock(session().docs_mu);
  auto it = session().docs.find(doc_id);
  if (it == session().docs.end() || it->second.editor_type.empty()) return std::nullopt;
  return it->second.editor_type;
}

std::optional<std::string> doc_display_title(const std::string& doc_id) {
  std::lock_guard lock(session().docs_mu);
  auto it = session().docs.find(doc_id);
  if (it == session().docs.end()) return std::nullopt;
  if (it->second.path) {
    auto name = std::filesystem::path(*it->second.path).filename().string();
    if (!name.empty()) return name;
  }
  if (!it->second.title.empty()) return it->second.title;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::optional<std::string>>> doc_title_and_path(const std::string& doc_id) {
  std::lock_guard lock(session().docs_mu);
  auto it = session().docs.find(doc_id);
  if (it == session().docs.end()) return std::nullopt;
  return std::make_pair(it->second.title, it->second.path);
}

bool apply_renamed_doc(const std::string& previous, const std::string& current) {
  auto old_name = extract_window_basename(previous);
  auto new_name = extract_window_basename(current);
  if (!old_name || !new_name) return false;
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (lower(*old_name) == lower(*new_name)) return false;
  std::optional<std::string> candidate;
  {
    std::lock_guard lock(session().docs_mu);
    candidate = find_retitle_candidate(session().docs, *old_name, *new_name);
  }
  if (!candidate) return false;
  auto found = scan_workspace_for_title(*new_name);
  if (!found) {
    utils::log_record(app::kEngineTarget, spdlog::level::debug,
                      fmt::format("[OnlyOffice session] title \"{}\" \u2192 \"{}\": no file behind the new name \u2014 "
                                  "not a rename",
                                  *old_name, *new_name));
    return false;
  }
  // Only a save-as the program itself asked for ties the document to the file it found; any other
  // rename leaves the file a guess.
  const bool confirmed = has_pending_save(*candidate);
  auto workspace = workspace_for_path(*found);
  {
    std::lock_guard lock(session().docs_mu);
    auto it = session().docs.find(*candidate);
    if (it == session().docs.end()) return false;
    it->second.title = *new_name;
    if (confirmed) {
      it->second.path = found;
      it->second.guessed_path.reset();
      it->second.workspace_id = workspace;
    } else {
      it->second.path.reset();
      it->second.workspace_id.reset();
      it->second.guessed_path = found;
    }
    app::log_info(app::kEngineTarget, "[OnlyOffice session] retargeted doc {} \u2192 \"{}\" ({})", *candidate,
                  *new_name, *found);
  }
  if (confirmed) {
    resolve_pending_save(*candidate, *found);
    push_path_state(*candidate, true);
  }
  return true;
}

void reset_session_for_tests() {
  {
    std::lock_guard lock(session().docs_mu);
    session().docs.clear();
    session().awaiting_stream.clear();
  }
  {
    std::lock_guard lock(session().opens_mu);
    session().pending_opens.clear();
  }
  {
    std::lock_guard lock(session().saves_mu);
    session().pending_saves.clear();
  }
  g_last_launch_ms.store(0);
  detail::clear_scan_cache();
}

void age_session_for_tests(std::chrono::milliseconds by) {
  const auto d = static_cast<std::uint64_t>(by.count());
  {
    std::lock_guard lock(session().opens_mu);
    for (auto& p : session().pending_opens) p.at_ms = p.at_ms > d ? p.at_ms - d : 0;
  }
  {
    std::lock_guard lock(session().docs_mu);
    for (auto& [_, at] : session().awaiting_stream) at = at > d ? at - d : 0;
  }
  const auto last = g_last_launch_ms.load();
  if (last) g_last_launch_ms.store(last > d ? last - d : 1);
}

namespace detail {

std::optional<std::string> take_pending_open(const std::string& lowered_title) {
  std::lock_guard lock(session().opens_mu);
  drop_old_opens_locked(session().pending_opens);
  auto& opens = session().pending_opens;
  for (auto it = opens.rbegin(); it != opens.rend(); ++it) {
    std::string name = it->name;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty() && name == lowered_title) {
      std::string path = it->path;
      opens.erase(std::next(it).base());
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace quillmere::office_bridge
