// The 36 UI commands of the user account and their registration into the application's command
// table; the program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/event_catalog.h"
#include "user/entity_children.h"
#include "user/file_associations.h"
#include "user/instance_init.h"
#include "user/instance_listing.h"
#include "user/onboarding.h"
#include "user/password_change.h"
#include "user/preferences.h"
#include "user/profile.h"
#include "user/profile_picture.h"
#include "user/records.h"
#include "user/session.h"
#include "user/stay_logged_in.h"
#include "user/wipe.h"

namespace quillmere::user {

namespace commands_detail {

// Sends an event when a step succeeded; a failure to send changes nothing.
template <app::CatalogEvent E>
void emit_on_success(const app::AppHandlePtr& handle, const E& event, bool succeeded) {
  // The caller works out what counts as success and passes it in, so a handler can send its event
  // and still return the result unchanged. With false the event has already been built but is
  // simply dropped.
  if (succeeded) app::emit_event(handle, event);
}

}  // namespace commands_detail

// An entry is a command name and a lambda, then one descriptor per lambda parameter in the same
// order: app_handle() and reply() for what the application supplies, arg and opt for named values
// of the call. A parameter that is added or moved needs its descriptor added or moved with it. The
// quoted names are what callers use, so renaming one breaks them although the code still compiles.
// The handlers forward to this module's functions; only login, change_password and
// save_file_associations also send an event.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using commands_detail::emit_on_success;
  table.add("initialize_instance", [] { return initialize_instance(); });
  table.add("is_onboarding_complete", [] { return is_onboarding_complete(); });
  table.add("is_account_created", [] { return is_account_created(); });
  table.add("finish_onboarding", [] { return finish_onboarding(); });
  table.add("is_session_unlocked", [] { return is_session_unlocked(); });
  table.add(
      "login",
      [](app::AppHandlePtr handle, std::string password) -> Result<bool> {
        auto result = login(password);
        // Login has three outcomes: an error, false and true, and only true sends the event.
        // Testing the result alone would announce a catalog change for false as well, and the
        // value may be read only once the result is known to hold one.
        emit_on_success(handle, app::events::CatalogUpdated{}, result && *result);
        return result;
      },
      app::app_handle(), arg<std::string>("password"));
  table.add("logout", [] { return logout(); });
  // Both passwords are plain strings, so the compiler would not notice if the two descriptors, or
  // the two arguments of the call, changed places.
  table.add(
      "change_password",
      [](app::AppHandlePtr handle, std::string old_password, std::string new_password) -> Status {
        auto result = change_password(old_password, new_password);
        // A Status carries nothing beyond success or an error, so has_value() is the whole test;
        // login needs the extra look at its bool.
        emit_on_success(handle, app::events::CatalogUpdated{}, result.has_value());
        return result;
      },
      app::app_handle(), arg<std::string>("oldPassword"), arg<std::string>("newPassword"));
  table.add("wipe_instance", [] { return wipe_instance(); });
  table.add("set_stay_logged_in", [](bool enabled) { return set_stay_logged_in(enabled); }, arg<bool>("enabled"));
  table.add("is_stay_logged_in_enabled", [] { return is_stay_logged_in_enabled(); });
  table.add("try_stay_logged_in_unlock", [] { return try_stay_logged_in_unlock(); });
  table.add("get_auth_preferences", [] { return get_auth_preferences(); });
  table.add("get_preview_panel_enabled", [] { return get_preview_panel_enabled(); });
  table.add("get_login_info", [] { return get_login_info(); });
  table.add(
      "set_auth_preferences",
      [](AuthPreferences prefs) { return set_auth_preferences(prefs); }, arg<AuthPreferences>("prefs"));
  table.add("set_preview_panel_enabled", [](bool enabled) { return set_preview_panel_enabled(enabled); },
            arg<bool>("enabled"));
  // The request arrives as a single argument with its optional parent ids inside;
  // resolve_entity_children_dir decides which of them counts when several are set.
  table.add(
      "list_entity_children",
      [](ListEntityChildrenRequest request) { return list_entity_children(request); },
      arg<ListEntityChildrenRequest>("request"));
  table.add("get_user_profile", [] { return get_user_profile(); });
  table.add("get_window_layout", [] { return get_window_layout(); });
  table.add(
      "save_window_layout",
      [](WindowLayoutPrefs prefs) { return save_window_layout(prefs); }, arg<WindowLayoutPrefs>("prefs"));
  table.add("get_chat_app_shortcuts", [] { return get_chat_app_shortcuts(); });
  table.add(
      "save_chat_app_shortcuts", [](std::vector<std::string> shortcuts) { return save_chat_app_shortcuts(shortcuts); },
      arg<std::vector<std::string>>("shortcuts"));
  table.add("get_instance_data_summary", [] { return get_instance_data_summary(); });
  // Not a pure read: it takes the file's writer lock, and when the stored list is missing, is no
  // array or lacks a default key, it also writes the completed list back.
  table.add("get_file_associations", [] { return get_file_associations(); });
  table.add(
      "save_file_associations",
      [](app::AppHandlePtr handle, std::vector<FileAssociation> associations) -> Status {
        auto saved = save_file_associations(associations);
        // Sent only after the new list has been written, so a listener that answers with
        // get_file_associations reads the new list. After a failed write no event goes out and the
        // caller gets the error.
        emit_on_success(handle, app::events::FileAssociationsChanged{}, saved.has_value());
        return saved;
      },
      app::app_handle(), arg<std::vector<FileAssociation>>("associations"));
  table.add(
      "save_user_profile",
      [](SaveUserProfileInput input) { return save_user_profile(input); }, arg<SaveUserProfileInput>("input"));
  // The text comes wrapped in an input object, and only its md_text is passed on.
  table.add(
      "save_user_profile_md",
      [](SaveIdentityMdInput input) { return save_user_profile_md(input.md_text); },
      arg<SaveIdentityMdInput>("input"));
  table.add("get_profile_picture_data_url", [] { return get_profile_picture_data_url(); });
  table.add("save_profile_picture_data", [](std::string url) { return save_profile_picture_data(url); },
            arg<std::string>("dataUrl"));
  // This handler returns nothing: the answer travels through the Reply, which is moved into
  // pick_profile_picture and must not be used here afterwards. The start folder is declared with
  // opt and so reaches the lambda as a std::optional that may be empty.
  table.add(
      "pick_profile_picture",
      [](app::Reply reply, std::optional<std::string> start) { pick_profile_picture(std::move(reply), start); },
      app::reply(), opt<std::string>("startDir"));
  table.add(
      "copy_instance_file_as_profile_picture",
      [](std::string relative) { return copy_instance_file_as_profile_picture(relative); },
      arg<std::string>("relativePath"));
  table.add(
      "read_instance_file_data_url", [](std::string relative) { return read_instance_file_data_url(relative); },
      arg<std::string>("relativePath"));
  table.add(
      "complete_onboarding",
      [](CompleteOnboardingInput input) { return complete_onboarding(input); },
      arg<CompleteOnboardingInput>("input"));
  table.add(
      "update_onboarding_quick_settings",
      [](UpdateOnboardingQuickSettingsInput input) { return update_onboarding_quick_settings(input); },
      arg<UpdateOnboardingQuickSettingsInput>("input"));
  table.add(
      "list_instance_directory", [](std::string relative) { return list_instance_directory(relative); },
      arg<std::string>("relativePath"));
}

}  // namespace quillmere::user
