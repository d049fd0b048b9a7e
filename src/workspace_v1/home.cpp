/*
 * Finds, creates or repairs the Home workspace, keeps the default-workspace setting and builds
 * JSON lists of workspaces and Home projects. ensure_home_workspace_sync asks the registry first,
 * then looks for a marker in the receptacle folder, and creates a workspace only when neither
 * exists. A registered Home whose marker cannot be read goes through repair_home_marker. Whichever
 * way the Home was reached, the grant record is seeded from its marker afterwards. The default
 * workspace is stored in the user config as an id, which must resolve to a folder before it is
 * saved.
 */
#include "workspace_v1/home.h"

#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "layout/entity_folder.h"
#include "layout/fs_helpers.h"
#include "user/user_config.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"
#include "utils/text.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/grant_record.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/lifecycle.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1 {

// Takes the id, name and parent from the registry entry, so the repaired folder keeps the identity
// the instance already knows. The creation time is set to the moment of repair, and granted_paths
// is not filled in. The marker is written before the members and profile files, and the registry
// is updated after them.
Result<WorkspaceMarker> repair_home_marker(const layout::DataDir& data, const RecentWorkspaceEntry& entry,
                                           const fs::path& folder) {
  // A readable marker is kept only if it carries the registered id; one with a different id is
  // overwritten below. A failed registry update is ignored on this path because nothing on disk
  // was changed.
  if (auto marker = read_marker_sync(folder); marker && marker->workspace_id == entry.workspace_id) {
    (void)touch_recent(data, *marker, folder.string());
    return *marker;
  }
  // One call makes the marker directory and IDENTITY inside it. It has to come first, since
  // write_json creates no folder and would fail.
  std::error_code ec;
  // Workspace folders are the user's own files, outside the data directory: plain mode.
  fs::create_directories(identity_dir_path(folder), ec);
  if (ec) return fail(fmt::format("create .quillmere/IDENTITY: {}", os_error_text(ec)));
  auto now = now_unix_timestamp_string();
  if (!now) return fail(now.error());
  WorkspaceMarker marker;
  marker.version = 1;
  marker.workspace_id = entry.workspace_id;
  marker.type = std::string(kTypeHome);
  marker.name = entry.name ? entry.name : std::optional<std::string>("Home");
  marker.template_ = std::string(kTypeHome);
  marker.created_at = *now;
  marker.parent_workspace_id = entry.parent_workspace_id;
  if (auto st = write_marker(folder, marker); !st) return fail(st.error());
  // Members: a readable file stays as it is (it holds the real levels); a missing one is rebuilt
  // from the index; an unreadable one is not replaced.
  auto members = load_members(folder);
  if (members && !*members) {
    if (auto st = write_json(members_file_path(folder), MembersFile{1, members_from_reverse_index(data, entry.workspace_id)});
        !st)
      return fail(st.error());
  } else if (!members) {
    // Only logged, so the repair still goes on to the profile files and the registry.
    spdlog::warn("[SPEC_495M] Home members file kept as found: {}", members.error());
  }
  const fs::path profile_md = identity_dir_path(folder) / "ENTITY_PROFILE.md";
  const fs::path profile_json = identity_dir_path(folder) / "ENTITY_PROFILE.json";
  if (!fs::exists(profile_md, ec)) {
    if (auto st = write_document_atomically(profile_md, "# Workspace\n\n"); !st)
      return fail(fmt::format("write ENTITY_PROFILE.md: {}", st.error()));
  }
  if (!fs::exists(profile_json, ec)) {
    if (auto st = write_document_atomically(profile_json, "{}"); !st)
      return fail(fmt::format("write ENTITY_PROFILE.json: {}", st.error()));
  }
  // Unlike in the early return at the top, a failed registry update is reported here, although the
  // files are already written.
  if (auto st = touch_recent(data, marker, folder.string()); !st) return fail(st.error());
  (void)rebuild_agent_index(data);
  return marker;
}

namespace {

Result<WorkspaceMarker> find_or_make_home(const layout::DataDir* data, std::string_view username,
                                          const std::optional<std::string>& display_name) {
  // An absent name and a blank one both become empty, which means no rename for a registered Home
  // and the fallback names for a new one.
  const std::string trimmed_display = display_name ? std::string(utils::trim_whitespace(*display_name)) : "";
  if (auto home = find_home_entry(*data)) {
    const fs::path folder(home->last_known_path);
    auto marker = read_marker_sync(folder);
    if (!marker) return repair_home_marker(*data, *home, folder);
    std::error_code ec;
    // The home workspace is the user's own folder: plain mode.
    fs::create_directories(folder, ec);
    // Writes only on a real change: with the marker named "Home", a display name " Desk " is
    // stored as "Desk", while "Home" leaves the file alone. A marker without a name compares
    // unequal and takes the new one.
    if (!trimmed_display.empty() && marker->name != trimmed_display) {
      marker->name = trimmed_display;
      if (auto st = write_marker(folder, *marker); !st) return fail(st.error());
      (void)touch_recent(*data, *marker, folder.string());
    }
    return *marker;
  }
  auto receptacle = quillmere_receptacle_root();
  if (!receptacle) return fail(receptacle.error());
  std::error_code ec;
  // ~/Quillmere is the user's own folder, outside the data directory: plain mode.
  fs::create_directories(*receptacle, ec);
  if (ec) return fail(fmt::format("create ~/Quillmere: {}", os_error_text(ec)));
  // This has to come before the creation below, which runs with adopt_existing false and would
  // refuse a folder that already has a marker.
  if (auto marker = read_marker_sync(*receptacle)) {
    if (marker->type == kTypeHome) {
      (void)touch_recent(*data, *marker, receptacle->string());
      (void)rebuild_agent_index(*data);
      return *marker;
    }
    return fail(fmt::format(
        "Cannot create the Home workspace at {}: the folder already hosts another workspace ({}).",
        receptacle->string(), marker->name ? *marker->name : marker->workspace_id));
  }
  // The name comes from the first of these that is not empty: the display name passed in, the one
  // in the user config, the username. The username is used as given, without trimming.
  std::string name = trimmed_display;
  if (name.empty()) name = std::string(utils::trim_whitespace(user::load_user_config(*data).display_name));
  if (name.empty()) name = std::string(username);
  // The "home" type makes create_workspace_sync apply the one-Home and no-parent rules. It also
  // registers the workspace and rebuilds the agent index, so nothing is left to do here.
  return create_workspace_sync(receptacle->string(), name, std::string(kTypeHome), std::nullopt, false);
}

}  // namespace

Result<WorkspaceMarker> ensure_home_workspace_sync(std::string_view username,
                                                   const std::optional<std::string>& display_name) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  // Seeding follows every successful outcome, not only creation, so a Home that predates the
  // record gets one too. If it fails, the Home is still returned and only a warning is logged.
  auto home = find_or_make_home(&*data, username, display_name);
  // The grants session whitelists may use are the ones this record holds (grant_record.h).
  if (home)
    if (auto st = seed_home_grant_record(*data, *home); !st)
      spdlog::warn("Home grant record not written: {}", st.error());
  return home;
}

Result<std::optional<std::string>> get_home_workspace_path() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return home_workspace_path(*data);
}

Result<std::optional<std::string>> get_default_workspace() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto config = user::load_user_config(*data);
  // An explicit id wins and is returned as stored, without checking that it is still registered.
  if (config.default_workspace_id) return config.default_workspace_id;
  if (!config.home_is_default_workspace) return std::optional<std::string>{};
  // With the old flag set but no Home registered, the answer is none and nothing is saved, so a
  // later call can still convert the flag. Once the id is saved, later calls return at the
  // explicit-id check above.
  auto home = find_home_entry(*data);
  if (!home) return std::optional<std::string>{};
  auto saved = user::update_user_config(*data, [&](user::UserConfig& c) -> Status {
    c.default_workspace_id = home->workspace_id;
    return {};
  });
  if (!saved) return fail(saved.error());
  spdlog::info("[SPEC_495M] legacy default-bind migrated: default_workspace_id = {}", home->workspace_id);
  return std::optional<std::string>(home->workspace_id);
}

Status set_default_workspace(const std::optional<std::string>& workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  // None skips the lookup and clears the setting; an unknown id is refused before the config is
  // touched.
  if (workspace_id && !resolve_workspace_path_sync(*data, *workspace_id))
    return fail(fmt::format("Unknown workspace_id: {}", *workspace_id));
  auto saved = user::update_user_config(*data, [&](user::UserConfig& c) -> Status {
    c.default_workspace_id = workspace_id;
    return {};
  });
  if (!saved) return fail(saved.error());
  return {};
}

Result<std::string> get_default_workspace_path(const std::optional<std::string>& label) {
  auto root = quillmere_receptacle_root();
  if (!root) return fail(root.error());
  // A missing or blank label gives the receptacle root itself, otherwise a slug-named child of it.
  // The result is only path text; whether the folder exists is not checked.
  if (!label || utils::trim_whitespace(*label).empty()) return root->string();
  return (*root / slugify_label(*label)).string();
}

Result<nlohmann::json> list_recent_workspaces() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : read_recent(*data)) {
    nlohmann::json row = to_ui_json(e);
    // Checked on each call rather than stored, so an entry whose folder has gone is still listed,
    // with false here.
    row["path_exists"] = best_effort_is_dir(fs::path(e.last_known_path));
    out.push_back(std::move(row));
  }
  return out;
}

Result<nlohmann::json> list_home_projects_v1() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto config = user::load_user_config(*data);
  std::string home_user = unicode_lowercase(utils::trim_whitespace(config.display_name));
  // With the lowercasing above, "Quill User" becomes "quill-user"; two spaces in a row give two
  // dashes.
  for (char& c : home_user)
    if (c == ' ') c = '-';
  if (home_user.empty()) return fail("Cannot resolve the Home workspace folder: display_name is empty.");
  auto home = home_workspace_path(*data);
  if (!home) return fail("No Home workspace registered.");
  const fs::path projects = fs::path(*home) / "projects";
  nlohmann::json out = nlohmann::json::array();
  for (const auto& id : layout::list_directory_ids(projects)) {
    auto metadata = layout::read_json_file(projects / id / "metadata.json");
    // A project whose metadata.json cannot be loaded still gets a card: the helpers receive a null
    // pointer, and the label helper also gets the id.
    const nlohmann::ordered_json* meta = metadata ? &*metadata : nullptr;
    std::string label = utils::metadata_label(meta, id);
    std::string summary = "No summary yet.";
    layout::WorkspaceEntityRef ref;
    ref.kind = layout::WorkspaceEntityKind::Project;
    ref.project_id = id;
    ref.home_username = home_user;
    // The placeholder summary stays both when no profile loads and when the profile has no
    // description.
    if (auto profile = layout::load_workspace_entity_profile(*data, ref, label)) {
      std::string d = utils::extract_description_from_md(profile->second);
      if (!d.empty()) summary = d;
    }
    nlohmann::json card;
    card["project_id"] = id;
    card["label"] = label;
    card["summary"] = summary;
    card["is_draft"] = utils::metadata_is_draft(meta);
    auto step = utils::metadata_draft_step(meta);
    // Without a step the key is written as JSON null, so the cards share the same set of keys.
    card["draft_step"] = step ? nlohmann::json(*step) : nlohmann::json();
    out.push_back(std::move(card));
  }
  return out;
}

}  // namespace quillmere::workspace_v1
