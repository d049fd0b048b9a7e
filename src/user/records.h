// The codec declarations of the user module's records: the stored user configuration and every
// record the commands read from or hand to the interface. Keys are listed in their written order.
#pragma once

#include <tuple>

#include "codec/record.h"
#include "user/entity_children.h"
#include "user/file_associations.h"
#include "user/instance_listing.h"
#include "user/onboarding.h"
#include "user/preferences.h"
#include "user/profile.h"
#include "user/session.h"
#include "user/user_config.h"

namespace quillmere::user {

// The one-key input of save_user_profile_md.
struct SaveIdentityMdInput {
  std::string md_text;
};

}  // namespace quillmere::user

namespace quillmere::codec {

template <>
struct RecordTraits<user::WindowLayoutPrefs> {
  using R = user::WindowLayoutPrefs;
  static constexpr std::string_view name = "WindowLayoutPrefs";
  static constexpr auto fields = std::tuple{
      field("default_hub_snap", &R::default_hub_snap).optional(),
      field("auto_arrange_children", &R::auto_arrange_children).defaulted(),
      field("restore_windows_on_boot", &R::restore_windows_on_boot).defaulted(),
      field("restore_panels_on_boot", &R::restore_panels_on_boot).defaulted(),
  };
};

template <>
struct RecordTraits<user::UserConfig> {
  using R = user::UserConfig;
  static constexpr std::string_view name = "UserConfig";
  static constexpr auto fields = std::tuple{
      field("username", &R::username),
      field("display_name", &R::display_name),
      field("preferred_language", &R::preferred_language),
      field("native_language", &R::native_language).optional().array_required(),
      field("timezone", &R::timezone),
      field("communication_style", &R::communication_style),
      field("share_user_context_by_default", &R::share_user_context_by_default).defaulted(),
      field("share_profile_default", &R::share_profile_default).defaulted(),
      field("profile_picture", &R::profile_picture).optional(),
      field("updated_at", &R::updated_at).optional(),
      field("updated_by", &R::updated_by).optional(),
      field("first_name", &R::first_name).optional(),
      field("surname", &R::surname).optional(),
      field("password_hash", &R::password_hash).optional(),
      field("show_logout_guard", &R::show_logout_guard).defaulted(),
      field("show_shutdown_guard", &R::show_shutdown_guard).defaulted(),
      field("enable_screen_sounds", &R::enable_screen_sounds).defaulted(),
      field("show_opening_screen", &R::show_opening_screen).defaulted(),
      field("show_closing_screen", &R::show_closing_screen).defaulted(),
      field("enable_login_logout_sounds", &R::enable_login_logout_sounds).defaulted(),
      field("preview_panel_enabled", &R::preview_panel_enabled).defaulted(),
      field("window_layout", &R::window_layout).optional(),
      field("chat_app_shortcuts", &R::chat_app_shortcuts).optional(),
      field("home_add_system_agent", &R::home_add_system_agent).optional(),
      field("home_is_default_workspace", &R::home_is_default_workspace).defaulted(),
      field("default_workspace_id", &R::default_workspace_id).optional(),
      field("check_updates", &R::check_updates).defaulted(),
  };
};

template <>
struct RecordTraits<user::SaveUserConfigInput> {
  using R = user::SaveUserConfigInput;
  static constexpr std::string_view name = "SaveUserConfigInput";
  static constexpr auto fields = std::tuple{
      field("display_name", &R::display_name),
      field("preferred_language", &R::preferred_language),
      field("native_language", &R::native_language).optional().array_required(),
      field("timezone", &R::timezone),
      field("communication_style", &R::communication_style),
      field("share_user_context_by_default", &R::share_user_context_by_default).defaulted(),
      field("share_profile_default", &R::share_profile_default).defaulted(),
  };
};

template <>
struct RecordTraits<user::AuthPreferences> {
  using R = user::AuthPreferences;
  static constexpr std::string_view name = "AuthPreferences";
  static constexpr auto fields = std::tuple{
      field("show_logout_guard", &R::show_logout_guard),
      field("show_shutdown_guard", &R::show_shutdown_guard),
      field("enable_screen_sounds", &R::enable_screen_sounds),
      field("show_opening_screen", &R::show_opening_screen),
      field("show_closing_screen", &R::show_closing_screen),
      field("enable_login_logout_sounds", &R::enable_login_logout_sounds),
  };
};

template <>
struct RecordTraits<user::FileAssociation> {
  using R = user::FileAssociation;
  static constexpr std::string_view name = "FileAssociation";
  static constexpr auto fields = std::tuple{
      field("mime_type", &R::mime_type),
      field("app_id", &R::app_id),
  };
};

template <>
struct RecordTraits<user::DirectoryEntry> {
  using R = user::DirectoryEntry;
  static constexpr std::string_view name = "DirectoryEntry";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("is_dir", &R::is_dir),
      field("size", &R::size),
  };
};

template <>
struct RecordTraits<user::DirectoryListing> {
  using R = user::DirectoryListing;
  static constexpr std::string_view name = "DirectoryListing";
  static constexpr auto fields = std::tuple{
      field("path", &R::path),
      field("entries", &R::entries),
  };
};

template <>
struct RecordTraits<user::InstanceDataSummary> {
  using R = user::InstanceDataSummary;
  static constexpr std::string_view name = "InstanceDataSummary";
  static constexpr auto fields = std::tuple{
      field("quillmere_data_dir", &R::quillmere_data_dir),
      field("has_profile_md", &R::has_profile_md),
      field("has_user_config", &R::has_user_config),
  };
};

template <>
struct RecordTraits<user::ListEntityChildrenRequest> {
  using R = user::ListEntityChildrenRequest;
  static constexpr std::string_view name = "ListEntityChildrenRequest";
  static constexpr auto fields = std::tuple{
      field("child_type", &R::child_type),
      field("parent_world_id", &R::parent_world_id).optional(),
      field("parent_organization_id", &R::parent_organization_id).optional(),
      field("parent_sub_organization_id", &R::parent_sub_organization_id).optional(),
      field("parent_team_id", &R::parent_team_id).optional(),
      field("parent_home_username", &R::parent_home_username).optional(),
  };
};

template <>
struct RecordTraits<user::EntityChildCard> {
  using R = user::EntityChildCard;
  static constexpr std::string_view name = "EntityChildCard";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("label", &R::label),
      field("summary", &R::summary),
      field("is_draft", &R::is_draft),
      field("draft_step", &R::draft_step).optional(),
  };
};

template <>
struct RecordTraits<user::UserProfileRead> {
  using R = user::UserProfileRead;
  static constexpr std::string_view name = "UserProfileRead";
  static constexpr auto fields = std::tuple{
      field("config", &R::config),
      field("profile_md", &R::profile_md),
  };
};

template <>
struct RecordTraits<user::SaveUserProfileInput> {
  using R = user::SaveUserProfileInput;
  static constexpr std::string_view name = "SaveUserProfileInput";
  static constexpr auto fields = std::tuple{
      field("config", &R::config),
      field("profile_md", &R::profile_md),
  };
};

template <>
struct RecordTraits<user::SaveIdentityMdInput> {
  using R = user::SaveIdentityMdInput;
  static constexpr std::string_view name = "SaveIdentityMdInput";
  static constexpr auto fields = std::tuple{field("md_text", &R::md_text)};
};

template <>
struct RecordTraits<user::IdentityMdRead> {
  using R = user::IdentityMdRead;
  static constexpr std::string_view name = "IdentityMdRead";
  static constexpr auto fields = std::tuple{
      field("md_text", &R::md_text),
      field("updated_at", &R::updated_at).optional(),
      field("updated_by", &R::updated_by).optional(),
  };
};

template <>
struct RecordTraits<user::LoginInfo> {
  using R = user::LoginInfo;
  static constexpr std::string_view name = "LoginInfo";
  static constexpr auto fields = std::tuple{
      field("username", &R::username),
      field("first_name", &R::first_name),
  };
};

template <>
struct RecordTraits<user::LogoutPrefill> {
  using R = user::LogoutPrefill;
  static constexpr std::string_view name = "LogoutPrefill";
  static constexpr auto fields = std::tuple{
      field("username", &R::username),
      field("saved_password", &R::saved_password).optional(),
  };
};

template <>
struct RecordTraits<user::CompleteOnboardingInput> {
  using R = user::CompleteOnboardingInput;
  static constexpr std::string_view name = "CompleteOnboardingInput";
  static constexpr auto fields = std::tuple{
      field("username", &R::username),
      field("display_name", &R::display_name),
      field("first_name", &R::first_name).optional(),
      field("surname", &R::surname).optional(),
      field("password", &R::password).optional(),
      field("home_is_default_workspace", &R::home_is_default_workspace).defaulted(),
      field("home_add_system_agent", &R::home_add_system_agent).optional(),
      field("preferred_language", &R::preferred_language).optional(),
      field("native_language", &R::native_language).optional(),
      field("timezone", &R::timezone).optional(),
  };
};

template <>
struct RecordTraits<user::UpdateOnboardingQuickSettingsInput> {
  using R = user::UpdateOnboardingQuickSettingsInput;
  static constexpr std::string_view name = "UpdateOnboardingQuickSettingsInput";
  static constexpr auto fields = std::tuple{
      field("timezone", &R::timezone),
      field("preferred_language", &R::preferred_language).optional(),
      field("native_language", &R::native_language).optional(),
  };
};

}  // namespace quillmere::codec
