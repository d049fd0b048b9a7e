/*
 * Matches an agent's words against the program's own windows and the installed applications, and
 * starts the one it names. One constant table describes the internal surfaces; the accessors,
 * match_query and resolve_launch read it, so a surface is found, named and opened from the same
 * row. search_apps merges both sources into one list. For starting, the roads part: launch_app
 * looks an id up in the installed catalogue alone and starts a detached process, while
 * launch_internal takes a surface already resolved and emits an event. Both check the optional
 * file before they start or emit anything.
 */
#include "desktop_assistant/launch.h"

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "codec/utf8.h"
#include "desktop_assistant/desktop_apps.h"
#include "desktop_assistant/detached.h"
#include "desktop_assistant/frame.h"
#include "desktop_assistant/protected_roots.h"
#include "user/text_case.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::plugins::desktop_assistant";

// Keywords are matched loosely by match_query, aliases as a whole by resolve_launch; both pass
// through norm, so case and spaces in them make no difference.
struct SurfaceRow {
  InternalSurface surface;
  std::string_view key, app_id, name, comment, message;
  std::vector<std::string_view> keywords, aliases;
};

// The rows must stand in the order of the InternalSurface enumerators, because row() uses the
// enumerator's value as its index: Calendar has the value 3 and so must be the fourth row. The
// table is allocated once and not freed, so references to it stay valid even while static objects
// are destroyed at exit.
const std::vector<SurfaceRow>& surfaces() {
  static const auto* rows = new std::vector<SurfaceRow>{
      {InternalSurface::Editor, "thimraeditor", "qm-internal:thimraeditor", "ThimraEditor",
       "Quillmere's built-in editor — opens a window in the running engine",
       "opened the ThimraEditor window in the running engine",
       {"thimraeditor", "thimra editor", "thimranotes", "editor"},
       {"qm-internal:thimraeditor", "thimraeditor", "thimranotes"}},
      {InternalSurface::Settings, "settings", "qm-internal:settings", "Settings",
       "Quillmere's settings — opens a window in the running engine", "opened the Settings window in the running engine",
       {"settings"},
       {"qm-internal:settings", "settings"}},
      {InternalSurface::Agents, "agents", "qm-internal:agents", "Agents",
       "Quillmere's agent manager — opens a window in the running engine",
       "opened the Agents window in the running engine",
       {"agents", "agentmanager"},
       {"qm-internal:agents", "agents"}},
      {InternalSurface::Calendar, "thimracalendar", "qm-internal:thimracalendar", "ThimraCalendar",
       "Quillmere's calendar (the tasks' schedule view) — opens a window in the running engine",
       "opened the ThimraCalendar window in the running engine",
       {"thimracalendar", "thimra calendar", "calendar"},
       {"qm-internal:thimracalendar", "thimracalendar", "thimra-calendar", "calendar"}},
      {InternalSurface::Hub, "hub", kApplicationId, "Quillmere (hub)",
       "The running Quillmere engine — focuses the hub window",
       "Quillmere is already running — focused the hub window",
       {"quillmere", "hub", kApplicationId},
       {kApplicationId, "quillmere"}},
  };
  return *rows;
}

// The index is not range-checked, so a new enumerator needs its row in surfaces() first.
const SurfaceRow& row(InternalSurface s) { return surfaces()[static_cast<std::size_t>(s)]; }

struct InternalWindowOpen {
  static constexpr std::string_view kName = "qm-internal-window-open";
  json fields;
  json payload() const { return fields; }
};

// The optional "file" parameter: trimmed, "~/" expanded; none when absent or blank.
std::optional<fs::path> file_param(const json& params) {
  auto it = params.find("file");
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string_view t = utils::trim_whitespace(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return expand_tilde(fs::path(std::string(t)));
}

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string_view surface_key(InternalSurface s) { return row(s).key; }
std::string_view surface_app_id(InternalSurface s) { return row(s).app_id; }
std::string_view display_name(InternalSurface s) { return row(s).name; }
std::string_view surface_comment(InternalSurface s) { return row(s).comment; }
std::string_view tool_message(InternalSurface s) { return row(s).message; }

json tool_result(InternalSurface s) {
  return {{"launched", true}, {"internal", true}, {"app_id", surface_app_id(s)}, {"name", display_name(s)},
          {"message", tool_message(s)}};
}

json event_payload(InternalSurface s) { return {{"surface", surface_key(s)}}; }

std::string norm(std::string_view text) {
  std::string out;
  for (char32_t cp : user::unicode_lower(text)) {
    if (utils::is_unicode_whitespace(cp)) continue;
    codec::append_utf8(out, cp);
  }
  return out;
}

std::vector<InternalSurface> match_query(std::string_view query) {
  const std::string q = norm(query);
  // Counted in characters after norm, so "a b" counts as 2 and matches nothing. Without this floor
  // the single letter "e" would bring up all five surfaces.
  if (utils::utf8_char_count(q) < 3) return {};
  std::vector<InternalSurface> out;
  for (const SurfaceRow& r : surfaces()) {
    for (std::string_view keyword : r.keywords) {
      const std::string k = norm(keyword);
      // Containment is tested both ways: "sett" lies inside "settings", and "calendar app",
      // normalised to "calendarapp", holds "calendar". An empty keyword is skipped because an
      // empty string is found in any text.
      if (!k.empty() && (k.find(q) != std::string::npos || q.find(k) != std::string::npos)) {
        out.push_back(r.surface);
        // One hit is enough: "editor" fits two keywords of the editor's row and must still list it
        // once.
        break;
      }
    }
  }
  return out;
}

std::optional<InternalSurface> resolve_launch(const json& params) {
  auto it = params.find("app_id");
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string_view id = utils::trim_whitespace(it->get_ref<const std::string&>());
  if (id.empty()) return std::nullopt;
  const std::string n = norm(id);
  for (const SurfaceRow& r : surfaces()) {
    for (std::string_view alias : r.aliases) {
      // The whole alias must be equal, unlike in match_query: "Thimra Calendar" becomes
      // "thimracalendar" and resolves, while "cal" does not.
      if (norm(alias) == n) return r.surface;
    }
  }
  return std::nullopt;
}

Result<json> search_apps(const json& params) {
  auto query = param_str(params, "query");
  if (!query) return fail(query.error());
  json apps = json::array();
  // Surfaces go in first, so the row limit below does not cut them off; with five of them at most,
  // ten or more rows remain for installed applications.
  for (InternalSurface s : match_query(*query)) {
    apps.push_back({{"app_id", surface_app_id(s)}, {"name", display_name(s)}, {"comment", surface_comment(s)},
                    {"terminal", false}, {"internal", true}});
  }
  // Held in a local because the ranking yields pointers to entries, which must stay alive until
  // the loop ends.
  const std::vector<DesktopApp> catalogue = load_catalog();
  constexpr std::size_t kRows = 15;
  for (const DesktopApp* app : rank_app_matches(catalogue, *query)) {
    if (apps.size() >= kRows) break;
    apps.push_back({{"app_id", app->id},
                    {"name", app->name},
                    {"comment", app->comment ? json(*app->comment) : json(nullptr)},
                    {"terminal", app->terminal}});
  }
  const std::size_t count = apps.size();
  return json{{"query", *query}, {"count", count}, {"apps", std::move(apps)}};
}

Result<json> launch_app(const json& params) {
  auto app_id = param_str(params, "app_id");
  if (!app_id) return fail(app_id.error());
  std::optional<DesktopApp> entry;
  for (DesktopApp& a : load_catalog()) {
    if (a.id == *app_id) {
      entry = std::move(a);
      break;
    }
  }
  if (!entry) return fail(fmt::format("Unknown app: {} (use search_apps to list the installed apps)", *app_id));
  const std::optional<fs::path> file = file_param(params);
  if (file) {
    // Tested before existence, so a protected path gets the same refusal whether or not it exists.
    if (path_is_denied(*file))
      return fail(fmt::format("Path '{}' is a protected location: it is never routed.", file->string()));
    if (!names_regular_file(*file)) return fail(fmt::format("No such file: {}", file->string()));
  }
  const std::optional<fs::path> cwd = home_dir();
  // gtk-launch is given only the id and finds the entry itself; the Exec line is needed only
  // without it. Success on either road means that the process was started, not that the
  // application came up.
  if (binary_on_path("gtk-launch")) {
    std::vector<std::string> args{entry->id};
    if (file) args.push_back(file->string());
    if (auto started = start_detached("gtk-launch", args, cwd); !started)
      return fail(fmt::format("gtk-launch {} failed: {}", entry->id, started.error()));
  } else {
    // The direct road below provides no terminal, so an entry that needs one is refused here;
    // gtk-launch is handed such entries as they are.
    if (entry->terminal)
      return fail(fmt::format(
          "App {} requires a terminal and gtk-launch is unavailable — it cannot be launched headlessly.", entry->id));
    // The Exec line is taken apart by the desktop-entry quoting rules and run directly, never
    // through a shell, so neither the line nor the file name is read as shell syntax.
    std::vector<std::string> files;
    if (file) files.push_back(file->string());
    auto argv = exec_argv(*entry, files);
    if (!argv) return fail(argv.error());
    // front() needs a non-empty list, so exec_argv must keep failing rather than answer an empty
    // one.
    const std::string program = argv->front();
    argv->erase(argv->begin());
    if (auto started = start_detached(program, *argv, cwd); !started)
      return fail(fmt::format("launch {} failed: {}", entry->id, started.error()));
  }
  json out{{"launched", true}, {"app_id", entry->id}, {"name", entry->name}};
  // A file name may hold any bytes, but nlohmann's dump throws by default on text that is not
  // valid UTF-8.
  if (file) out["file"] = utils::utf8_lossy(file->string());
  return out;
}

Result<json> launch_internal(app::AppHandle* app, InternalSurface surface, const json& params) {
  utils::log_info(kTarget, "[495K-E] launch_app → internal surface {}: the hub opens the window (no process spawn)",
                  surface_key(surface));
  json payload = event_payload(surface);
  // The page's event always carries "file" (null when none), so its payload has one shape.
  payload["file"] = nullptr;
  if (const std::optional<fs::path> file = file_param(params)) {
    if (path_is_denied(*file))
      return fail(fmt::format("Path '{}' is a protected location — it is never routed.", file->string()));
    if (!names_regular_file(*file)) return fail(fmt::format("No such file: {}", file->string()));
    if (surface != InternalSurface::Editor)
      return fail(fmt::format("{} cannot open files — use open_file to route a document.", display_name(surface)));
    payload["file"] = utils::utf8_lossy(file->string());
  }
  // Emitted last, so a refusal above opens no window. A null handle skips the event, and the
  // answer stays the same.
  if (app) app::emit_event(*app, InternalWindowOpen{std::move(payload)});
  return tool_result(surface);
}

}  // namespace quillmere::desktop_assistant
