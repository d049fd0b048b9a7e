#include "window_tracker/wayland.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <glib.h>

#include "app/log.h"
#include "window_tracker/helper_run.h"

namespace quillmere::window_tracker {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::window_tracker::wayland";

const std::vector<std::string> kGetWindows = {"call",           "--session",
                                              "--dest",         "org.gnome.Shell",
                                              "--object-path",  "/org/gnome/Shell/Introspect",
                                              "--method",       "org.gnome.Shell.Introspect.GetWindows"};

std::string lenient(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

std::string lower(const std::string& text) {
  gchar* down = g_utf8_strdown(text.c_str(), -1);
  std::string out = down;
  g_free(down);
  return out;
}

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) {
      out.push_back(text);
      return out;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
}

ActiveWindow active_of(std::string app_name, std::string title) {
  ActiveWindow w{.app_name = lower(app_name), .title = std::move(title), .inferred_path = std::nullopt};
  w.inferred_path = infer_path_from_title(w.title);
  return w;
}

}  // namespace

std::optional<std::string> extract_gvariant_string(std::string_view text, std::string_view key) {
  const std::string needle = fmt::format("'{}': <'", key);
  const auto at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + needle.size();
  const auto end = text.find("'>", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

std::optional<std::string> extract_json_string(std::string_view text, std::string_view key) {
  const std::string needle = fmt::format("\"{}\":\"", key);
  const auto at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + needle.size();
  const auto end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> find_focused_sway_node(
    std::string_view text) {
  for (std::string_view piece : split(text, "}")) {
    if (piece.find("\"focused\":true") == std::string_view::npos) continue;
    auto name = extract_json_string(piece, "name");
    auto app = extract_json_string(piece, "app_id");
    if (!app) app = extract_json_string(piece, "class");
    if (app || name) return std::pair{std::move(app), std::move(name)};
  }
  return std::nullopt;
}

Result<ActiveWindow> active_from_introspect(std::string_view text) {
  for (std::string_view piece : split(text, "}, {")) {
    if (piece.find("'is-active'") == std::string_view::npos || piece.find("<true>") == std::string_view::npos)
      continue;
    return active_of(extract_gvariant_string(piece, "app-id").value_or("unknown"),
                     extract_gvariant_string(piece, "title").value_or(""));
  }
  return fail("No active window found in GNOME Shell introspect response");
}

std::vector<VisibleWindow> windows_from_introspect(std::string_view text) {
  std::vector<VisibleWindow> out;
  const auto pieces = split(text, "<<{");
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    const auto end = piece.find(">>}");
    if (end == std::string_view::npos) continue;
    const std::string_view entry = piece.substr(0, end);
    VisibleWindow w;
    std::string_view id = entry.substr(0, entry.find("':"));
    while (!id.empty() && (id.front() == '\'' || id.front() == ' ')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '\'' || id.back() == ' ')) id.remove_suffix(1);
    if (std::from_chars(id.data(), id.data() + id.size(), w.id).ec != std::errc{}) w.id = 0;
    w.is_focused = entry.find("'is-active': true") != std::string_view::npos ||
                   entry.find("'is-active': <true>") != std::string_view::npos;
    w.title = extract_gvariant_string(entry, "title").value_or("");
    if (w.title.empty()) continue;
    w.app_name = lower(extract_gvariant_string(entry, "app-id").value_or(""));
    w.inferred_path = infer_path_from_title(w.title);
    w.is_house_app = is_house_app_title(w.title);
    out.push_back(std::move(w));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.is_focused && !b.is_focused; });
  return out;
}

Result<ActiveWindow> get_active_window_wayland_gnome() {
  auto run = run_helper("gdbus", kGetWindows);
  if (!run) return fail(fmt::format("gdbus not available: {}", run.error()));
  if (run->exit_code != 0) {
    return fail(fmt::format("gdbus org.gnome.Shell.Introspect.GetWindows failed: {}", trim_end(lenient(run->err))));
  }
  return active_from_introspect(lenient(run->out));
}

Result<ActiveWindow> get_active_window_wlroots() {
  if (auto run = run_helper("hyprctl", {"activewindow", "-j"}); run && run->exit_code == 0) {
    const std::string out = lenient(run->out);
    if (auto cls = extract_json_string(out, "class")) {
      return active_of(*cls, extract_json_string(out, "title").value_or(""));
    }
  }
  if (auto run = run_helper("swaymsg", {"-t", "get_tree"}); run && run->exit_code == 0) {
    if (auto node = find_focused_sway_node(lenient(run->out))) {
      return active_of(node->first.value_or("unknown"), node->second.value_or(""));
    }
  }
  return fail("No wlroots compositor tool found (tried hyprctl, swaymsg)");
}

Result<ActiveWindow> get_active_window_wayland() {
  auto gnome = get_active_window_wayland_gnome();
  if (gnome) return gnome;
  app::log_record(kTarget, spdlog::level::debug, fmt::format("GNOME gdbus failed: {}; trying wlroots", gnome.error()));
  return get_active_window_wlroots();
}

Result<std::vector<VisibleWindow>> gnome_all_windows() {
  auto run = run_helper("gdbus", kGetWindows);
  if (!run) return fail(fmt::format("gdbus spawn failed: {}", run.error()));
  if (run->exit_code != 0) {
    return fail(fmt::format("gdbus org.gnome.Shell.Introspect.GetWindows failed: {}", trim_end(lenient(run->err))));
  }
  return windows_from_introspect(lenient(run->out));
}

Result<std::vector<VisibleWindow>> get_visible_windows_wayland() {
  auto all = gnome_all_windows();
  if (all && !all->empty()) return all;
  auto active = get_active_window_wayland_gnome();
  if (active) {
    return std::vector<VisibleWindow>{VisibleWindow{.id = 0,
                                                    .app_name = active->app_name,
                                                    .title = active->title,
                                                    .inferred_path = active->inferred_path,
                                                    .is_focused = true,
                                                    .is_house_app = is_house_app_title(active->title),
                                                    .monitor = std::nullopt,
                                                    .geometry = std::nullopt}};
  }
  // Nothing could be read: say why rather than answer with a desktop that has no windows.
  if (!all) return fail(fmt::format("the window list cannot be read on this compositor: {}", all.error()));
  return all;
}

Result<ActiveWindow> WaylandFallbackBackend::active_window() { return get_active_window_wayland(); }
Status WaylandFallbackBackend::start_active_window_tracking(app::AppHandlePtr app) {
  return start_polled_active_tracking(std::move(app));
}
Status WaylandFallbackBackend::stop_active_window_tracking() {
  tracking_flag() = false;
  return {};
}
Result<std::vector<VisibleWindow>> WaylandFallbackBackend::visible_windows() { return get_visible_windows_wayland(); }
Status WaylandFallbackBackend::start_tracking(app::AppHandlePtr app) {
  return start_polled_visible_tracking(std::move(app));
}
Status WaylandFallbackBackend::stop_tracking() {
  tracking_visible_flag() = false;
  return {};
}
Status WaylandFallbackBackend::subscribe_geometry(std::uint64_t, app::AppHandlePtr) {
  return fail("geometry subscriptions are not supported on Wayland");
}
Status WaylandFallbackBackend::unsubscribe_geometry(std::uint64_t) { return {}; }

}  // namespace quillmere::window_tracker
