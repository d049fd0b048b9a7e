#include "desktop_assistant/running_apps.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "desktop_assistant/frame.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::desktop_assistant {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::plugins::desktop_assistant";

std::string lower(std::string_view text) { return utils::ascii_lowercase(text); }

struct Targeted {
  std::string target;
  std::vector<x11::X11Window> matched;
};

Result<Targeted> target_windows(const json& params, bool substring) {
  auto target = param_str(params, "app");
  if (!target) return fail(target.error());
  auto windows = x11::client_windows();
  if (!windows) return fail(windows.error());
  const auto classes = resolve_target_classes(*target, load_catalog());
  Targeted out{.target = *target};
  for (const x11::X11Window* w : windows_matching(*windows, classes, *target, substring)) out.matched.push_back(*w);
  if (out.matched.empty())
    return fail(fmt::format("No running application matches '{}' (use list_running_apps)", *target));
  return out;
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf) != 0) return "";
  return buf;
}

// The window belongs to a process of this machine other than this program and process 1.
bool signalable(const x11::X11Window& w, const std::string& host) {
  if (!w.pid || *w.pid < 2 || *w.pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (static_cast<pid_t>(*w.pid) == ::getpid()) return false;
  return w.machine && !host.empty() && *w.machine == host;
}

// This program's own windows are left alone by the close tools: closing them would end the
// program under the agent's own turn.
bool own_window(const x11::X11Window& w, const std::string& host) {
  return w.pid && static_cast<pid_t>(*w.pid) == ::getpid() && (!w.machine || *w.machine == host);
}

}  // namespace

std::vector<std::string> resolve_target_classes(std::string_view target, const std::vector<DesktopApp>& catalogue) {
  const std::string t = lower(utils::trim_whitespace(target));
  std::vector<std::string> classes{t};
  auto add = [&](std::string c) {
    if (!c.empty() && std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(std::move(c));
  };
  // Every entry the target names counts: two entries may share a display name (or one's name be
  // another's id), and the listing may have named the window after any of them.
  for (const DesktopApp& app : catalogue) {
    if (lower(app.id) != t && lower(app.name) != t) continue;
    if (app.startup_wm_class) add(lower(*app.startup_wm_class));
    add(lower(exec_basename(app.exec)));
    add(lower(app.id));
  }
  return classes;
}

const DesktopApp* catalog_app_for_class(const std::vector<DesktopApp>& catalogue, std::string_view window_class) {
  const std::string c = lower(window_class);
  for (const DesktopApp& app : catalogue) {
    if ((app.startup_wm_class && lower(*app.startup_wm_class) == c) || lower(exec_basename(app.exec)) == c ||
        lower(app.id) == c)
      return &app;
  }
  return nullptr;
}

std::vector<const x11::X11Window*> windows_matching(const std::vector<x11::X11Window>& windows,
                                                    const std::vector<std::string>& classes, std::string_view target,
                                                    bool substring) {
  const std::string t = lower(utils::trim_whitespace(target));
  std::vector<const x11::X11Window*> out;
  for (const x11::X11Window& w : windows) {
    if (w.class_name.empty()) continue;
    const bool exact = std::any_of(classes.begin(), classes.end(),
                                   [&](const std::string& c) { return !c.empty() && c == w.class_name; });
    if (exact || (substring && !t.empty() && w.class_name.find(t) != std::string::npos)) out.push_back(&w);
  }
  return out;
}

Result<json> list_running_apps(const json&) {
  auto windows = x11::client_windows();
  if (!windows) return fail(windows.error());
  const auto catalogue = load_catalog();
  std::vector<std::string> order;
  std::map<std::string, json> groups;
  for (const x11::X11Window& w : *windows) {
    const std::string key = w.class_name.empty() ? fmt::format("window-{}", w.id) : w.class_name;
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) {
      order.push_back(key);
      const DesktopApp* app = catalog_app_for_class(catalogue, key);
      it->second = {{"wm_class", key},
                    {"app_id", app ? json(app->id) : json(nullptr)},
                    {"name", app ? app->name : key},
                    {"windows", json::array()}};
    }
    it->second["windows"].push_back({{"id", w.id}, {"title", w.title}});
  }
  json apps = json::array();
  for (const std::string& key : order) apps.push_back(std::move(groups[key]));
  const std::size_t count = apps.size();
  return json{{"count", count}, {"apps", std::move(apps)}};
}

Result<json> focus_app(const json& params) {
  auto t = target_windows(params, true);
  if (!t) return fail(t.error());
  const std::uint32_t chosen = t->matched.front().id;
  if (auto ok = x11::activate_window(chosen); !ok) return fail(ok.error());
  return json{{"focused", true}, {"app", t->target}, {"window_id", chosen}, {"window_count", t->matched.size()}};
}

Result<json> close_app(const json& params) {
  auto t = target_windows(params, false);
  if (!t) return fail(t.error());
  const std::string host = host_name();
  std::size_t count = 0;
  for (const x11::X11Window& w : t->matched) {
    if (own_window(w, host)) continue;
    ++count;
    if (auto ok = x11::close_window(w.id); !ok)
      utils::log_warn(kTarget, "[490] close_window({}) for '{}' failed: {}", w.id, t->target, ok.error());
  }
  if (count == 0) return fail(fmt::format("'{}' names only Quillmere's own windows — they are never closed by an agent.", t->target));
  return json{{"closing", true}, {"app", t->target}, {"window_count", count}, {"method", "graceful"}};
}

Result<json> close_app_force(const json& params) {
  auto t = target_windows(params, false);
  if (!t) return fail(t.error());
  const std::string host = host_name();
  std::vector<pid_t> pids;
  bool foreign = false;
  for (const x11::X11Window& w : t->matched) {
    if (!w.pid) continue;
    if (!signalable(w, host)) {
      foreign = true;
      continue;
    }
    pids.push_back(static_cast<pid_t>(*w.pid));
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  if (pids.empty() && foreign)
    return fail(fmt::format("The windows of '{}' belong to Quillmere itself, to process 1 or to a client on another "
                            "machine (WM_CLIENT_MACHINE) — refusing to signal their process ids.",
                            t->target));
  if (pids.empty())
    return fail(fmt::format(
        "The windows of '{}' advertise no process PID (_NET_WM_PID missing) — cannot force-close safely.", t->target));
  const std::vector<pid_t> left = x11::terminate_and_reap(pids);
  if (!left.empty())
    return fail(fmt::format("Some processes of '{}' refused to die: [{}]", t->target, fmt::join(left, ", ")));
  return json{{"closed", true}, {"app", t->target}, {"pids_signaled", pids}, {"method", "force"}};
}

}  // namespace quillmere::desktop_assistant
