/*
 * Reads and writes small groups of fields in the user configuration. The getters and setters
 * locate the data directory anew on each call and keep nothing in memory between calls. A getter
 * loads the configuration and copies its fields out; a setter hands update_user_config a callback
 * that assigns them.
 */
#include "user/preferences.h"

#include <algorithm>

#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::user {
namespace {

constexpr std::string_view kDataDirNotFoundLong =
    "QuillmereData directory not found. Set QUILLMERE_DATA_DIR or run from the project root.";

// Reduces an update's result to success or error, since the setters do not return the new
// configuration.
Status changed(Result<UserConfig> saved) {
  if (!saved) return fail(saved.error());
  return {};
}

}  // namespace


Result<AuthPreferences> get_auth_preferences() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  const UserConfig c = load_user_config(*data);
  // Filled by position, so the order must follow the declaration of AuthPreferences. The fields
  // are all bool, and a swapped pair would compile without complaint.
  return AuthPreferences{c.show_logout_guard,   c.show_shutdown_guard, c.enable_screen_sounds,
                         c.show_opening_screen, c.show_closing_screen, c.enable_login_logout_sounds};
}

Status set_auth_preferences(const AuthPreferences& p) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return changed(update_user_config(*data, [&](UserConfig& c) -> Status {
    c.show_logout_guard = p.show_logout_guard;
    c.show_shutdown_guard = p.show_shutdown_guard;
    c.enable_screen_sounds = p.enable_screen_sounds;
    c.show_opening_screen = p.show_opening_screen;
    c.show_closing_screen = p.show_closing_screen;
    c.enable_login_logout_sounds = p.enable_login_logout_sounds;
    return {};
  }));
}

Result<bool> get_preview_panel_enabled() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return load_user_config(*data).preview_panel_enabled;
}

Status set_preview_panel_enabled(bool enabled) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return changed(update_user_config(*data, [&](UserConfig& c) -> Status {
    c.preview_panel_enabled = enabled;
    return {};
  }));
}

std::vector<std::string> default_chat_app_shortcuts() {
  return {"code-editor", "onlyoffice", "thunderbird", "thimra-calendar"};
}

// Trimming comes before the comparison, so " a ", "", "a", "b" gives "a", "b".
std::vector<std::string> clean_chat_app_shortcuts(const std::vector<std::string>& shortcuts) {
  constexpr std::size_t kMaxShortcuts = 7;
  std::vector<std::string> kept;
  for (const auto& raw : shortcuts) {
    // The limit counts kept entries, so blanks and repeats use up no place.
    if (kept.size() == kMaxShortcuts) break;
    std::string id(utils::trim_whitespace(raw));
    if (id.empty() || std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    kept.push_back(std::move(id));
  }
  return kept;
}

Result<std::vector<std::string>> get_chat_app_shortcuts() {
  auto data = layout::DataDir::locate(kDataDirNotFoundLong);
  if (!data) return fail(data.error());
  auto config = load_user_config(*data);
  // The defaults stand in only when no list was stored. A stored empty list is returned empty, so
  // a user who removed every shortcut does not get them back.
  return config.chat_app_shortcuts ? *config.chat_app_shortcuts : default_chat_app_shortcuts();
}

Status save_chat_app_shortcuts(const std::vector<std::string>& shortcuts) {
  auto cleaned = clean_chat_app_shortcuts(shortcuts);
  auto data = layout::DataDir::locate(kDataDirNotFoundLong);
  if (!data) return fail(data.error());
  return changed(update_user_config(*data, [&](UserConfig& c) -> Status {
    c.chat_app_shortcuts = cleaned;
    return {};
  }));
}

Result<WindowLayoutPrefs> get_window_layout() {
  auto data = layout::DataDir::locate(kDataDirNotFoundLong);
  if (!data) return fail(data.error());
  auto config = load_user_config(*data);
  // Without a stored layout the caller gets a default-constructed one, not an error.
  return config.window_layout ? *config.window_layout : WindowLayoutPrefs{};
}

Status save_window_layout(const WindowLayoutPrefs& prefs) {
  auto data = layout::DataDir::locate(kDataDirNotFoundLong);
  if (!data) return fail(data.error());
  return changed(update_user_config(*data, [&](UserConfig& c) -> Status {
    // Replaces the layout as a whole: a caller that changes one value must pass the others along
    // too.
    c.window_layout = prefs;
    return {};
  }));
}

}  // namespace quillmere::user
