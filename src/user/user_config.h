// The user configuration, user/settings/user_config.json: the one record of the account's settings.
//
// load_user_config never fails: a missing, unreadable, locked or invalid file reads as the default
// record. Changes go through update_user_config, which serialises writers of the file (a per-path
// lock around load, change and save, so concurrent setters both take effect) and refuses to
// replace a stored file it could not read: a locked vault or a damaged file fails the update
// instead of overwriting the user's settings with defaults.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::user {

// The shared default of the flags that read as true when missing.
constexpr bool default_true() { return true; }

struct WindowLayoutPrefs {
  std::optional<std::string> default_hub_snap;
  bool auto_arrange_children = default_true();
  bool restore_windows_on_boot = default_true();
  bool restore_panels_on_boot = default_true();
  bool operator==(const WindowLayoutPrefs&) const = default;
};

// The required texts have no initialisers (the reader fills them); default_user_config() gives
// the default record.
struct UserConfig {
  std::string username;
  std::string display_name;
  std::string preferred_language;
  std::optional<std::string> native_language;
  std::string timezone;
  std::string communication_style;
  bool share_user_context_by_default = false;
  bool share_profile_default = true;
  std::optional<std::string> profile_picture;
  std::optional<std::string> updated_at;
  std::optional<std::string> updated_by;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> password_hash;
  bool show_logout_guard = true;
  bool show_shutdown_guard = true;
  bool enable_screen_sounds = true;
  bool show_opening_screen = true;
  bool show_closing_screen = true;
  bool enable_login_logout_sounds = true;
  bool preview_panel_enabled = true;
  std::optional<WindowLayoutPrefs> window_layout;
  std::optional<std::vector<std::string>> chat_app_shortcuts;
  std::optional<std::string> home_add_system_agent;
  bool home_is_default_workspace = true;
  std::optional<std::string> default_workspace_id;
  bool check_updates = true;
  bool operator==(const UserConfig&) const = default;
};

// The user-editable fields sent by the profile form.
struct SaveUserConfigInput {
  std::string display_name;
  std::string preferred_language;
  std::optional<std::string> native_language;
  std::string timezone;
  std::string communication_style;
  bool share_user_context_by_default = false;
  bool share_profile_default = true;
};

// The default record (user name "local-user", language "en", time zone "UTC").
UserConfig default_user_config();


// Strict readers of the stored record and of the interface's records (exact keys, no duplicate,
// wrong types rejected, array form accepted). Errors are the codec's decode texts.
Result<UserConfig> parse_user_config(std::string_view json_text);

// The pretty file form (two-space indent, no trailing newline).
std::string serialize_user_config(const UserConfig& config);

UserConfig load_user_config(const layout::DataDir& data);

// Replaces the stored record whole (encrypted while the vault is unlocked, plain otherwise).
Status save_user_config(const layout::DataDir& data, const UserConfig& config);

// The stored record for an update: the default record when no file exists; an error when a file
// exists but cannot be read or is not a valid record.
Result<UserConfig> load_user_config_for_update(const layout::DataDir& data);

// Load (strictly), change and save under the file's writer lock. `change` may fail; then nothing
// is saved. Returns the record as saved.
Result<UserConfig> update_user_config(const layout::DataDir& data,
                                      const std::function<Status(UserConfig&)>& change);

}  // namespace quillmere::user
