#include "window_tracker/records.h"

#include <glib.h>

#include <fmt/format.h>

#include "window_tracker/helper_run.h"

namespace quillmere::window_tracker {

namespace {

// Titles of the program's own editor window begin so (an em dash with one space each side).
constexpr std::string_view kHouseAppPrefixes[] = {"Quillmere \u2014 ThimraEditor"};

bool is_file_manager(std::string_view app_name) {
  return app_name == "nautilus" || app_name == "org.gnome.nautilus";
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether the code point that ends at `end` (exclusive) is alphanumeric or '/'; its start in
// `start`. Invalid bytes count as neither.
bool keeps_last(std::string_view word, std::size_t end, std::size_t& start) {
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
  const gunichar c = g_utf8_get_char_validated(word.data() + start, static_cast<gssize>(end - start));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
  return c == '/' || g_unichar_isalnum(c);
}

}  // namespace

nlohmann::ordered_json to_json(const WindowGeometry& g) {
  return {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}};
}

nlohmann::ordered_json to_json(const ActiveWindow& w) {
  return {{"app_name", w.app_name}, {"title", w.title}, {"inferred_path", optional_text(w.inferred_path)}};
}

nlohmann::ordered_json to_json(const VisibleWindow& w) {
  return {{"id", w.id},
          {"app_name", w.app_name},
          {"title", w.title},
          {"inferred_path", optional_text(w.inferred_path)},
          {"is_focused", w.is_focused},
          {"is_house_app", w.is_house_app},
          {"monitor", optional_text(w.monitor)},
          {"geometry", w.geometry ? to_json(*w.geometry) : nlohmann::ordered_json(nullptr)}};
}

nlohmann::ordered_json to_json(const std::vector<VisibleWindow>& windows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& w : windows) out.push_back(to_json(w));
  return out;
}

bool is_house_app_title(std::string_view title) {
  for (std::string_view prefix : kHouseAppPrefixes) {
    if (title.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<std::string> infer_path_from_title(std::string_view title) {
  std::size_t i = 0;
  while (i < title.size()) {
    while (i < title.size() && is_blank(title[i])) ++i;
    std::size_t j = i;
    while (j < title.size() && !is_blank(title[j])) ++j;
    const std::string_view word = title.substr(i, j - i);
    if (word.starts_with("/home/") || word.starts_with("/root/")) {
      std::size_t end = word.size();
      std::size_t start = 0;
      while (end > 0 && !keeps_last(word, end, start)) end = start;
      return std::string(word.substr(0, end));
    }
    i = j;
  }
  return std::nullopt;
}

std::optional<std::string> folder_from_open_tabs(std::string_view output) {
  const auto at = output.find("file://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + 7);
  rest = rest.substr(0, rest.find_first_of("'\","));
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (!rest.starts_with('/')) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> nautilus_get_current_folder() {
  auto run = run_helper("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                  "/org/freedesktop/FileManager1", "--method", "org.freedesktop.DBus.Properties.Get",
                                  "org.freedesktop.FileManager1", "OpenTabs"});
  if (!run || run->exit_code != 0) return std::nullopt;
  gchar* valid = g_utf8_make_valid(run->out.data(), static_cast<gssize>(run->out.size()));
  std::string text = valid;
  g_free(valid);
  return folder_from_open_tabs(text);
}

ActiveWindow enrich_active_window(ActiveWindow window) {
  if (is_file_manager(window.app_name)) {
    if (auto folder = nautilus_get_current_folder()) window.inferred_path = std::move(folder);
  }
  return window;
}

std::vector<VisibleWindow> enrich_visible_set(std::vector<VisibleWindow> windows) {
  for (auto& w : windows) {
    if (is_file_manager(w.app_name) && !w.inferred_path) {
      if (auto folder = nautilus_get_current_folder()) w.inferred_path = std::move(folder);
    }
  }
  return windows;
}

std::string visible_windows_fingerprint(const std::vector<VisibleWindow>& windows) {
  std::string out;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    if (i > 0) out += ';';
    out += fmt::format("{}|{}|{}|", w.id, w.is_focused ? "true" : "false", w.title);
    if (w.geometry) out += fmt::format("{},{},{},{}", w.geometry->x, w.geometry->y, w.geometry->width, w.geometry->height);
  }
  return out;
}

nlohmann::json geometry_payload(const std::optional<WindowGeometry>& geometry) {
  if (!geometry) return nullptr;
  // nlohmann::json keeps object keys sorted, which gives the byte order of the keys.
  return {{"x", geometry->x}, {"y", geometry->y}, {"width", geometry->width}, {"height", geometry->height}};
}

}  // namespace quillmere::window_tracker
