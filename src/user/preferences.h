// Interface preferences kept in the user configuration: the six authentication flags, the preview
// panel switch, the chat app shortcuts and the window layout. Each setter changes only its own
// fields (no stamp) through update_user_config.
#pragma once

#include <string>
#include <vector>


#include "user/user_config.h"
#include "utils/result.h"

namespace quillmere::user {

struct AuthPreferences {
  bool show_logout_guard = true;
  bool show_shutdown_guard = true;
  bool enable_screen_sounds = true;
  bool show_opening_screen = true;
  bool show_closing_screen = true;
  bool enable_login_logout_sounds = true;
  bool operator==(const AuthPreferences&) const = default;
};


Result<AuthPreferences> get_auth_preferences();
Status set_auth_preferences(const AuthPreferences& prefs);

Result<bool> get_preview_panel_enabled();
Status set_preview_panel_enabled(bool enabled);

// "code-editor", "onlyoffice", "thunderbird", "thimra-calendar".
std::vector<std::string> default_chat_app_shortcuts();
// Trimmed, blanks and repeats dropped, at most 7, input order kept.
std::vector<std::string> clean_chat_app_shortcuts(const std::vector<std::string>& shortcuts);
Result<std::vector<std::string>> get_chat_app_shortcuts();
Status save_chat_app_shortcuts(const std::vector<std::string>& shortcuts);

Result<WindowLayoutPrefs> get_window_layout();
Status save_window_layout(const WindowLayoutPrefs& prefs);

}  // namespace quillmere::user
