// The 31 UI commands of the workspaces and their registration into the application's command
// table, with the argument keys the interface sends; the program registers them
// through register_commands (src/program/modules.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "layout/data_folders.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/documents.h"
#include "workspace_v1/file_catalog.h"
#include "workspace_v1/file_events.h"
#include "workspace_v1/home.h"
#include "workspace_v1/lifecycle.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"
#include "workspace_v1/registry.h"
#include "workspace_v1/repair.h"
#include "utils/data_dir.h"

namespace quillmere::workspace_v1 {

namespace commands_detail {

// Finds the data folder for a query that needs it passed in. Only a missing data folder is an
// error here; an index that cannot be read yields an empty list, because the query treats it as
// empty.
inline Result<std::vector<RecentWorkspaceEntry>> list_agent_member_workspaces(const std::string& agentname) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return list_agent_member_entries(*data, agentname);
}

inline Result<nlohmann::json> workspace_file_catalog(const std::string& root, const std::vector<std::string>& exts) {
  auto list = catalog_blocking(root, exts);
  if (!list) return fail(list.error());
  // Started as an explicit array because a default json value is null: an empty catalog must reach
  // the page as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : *list) out.push_back(nlohmann::json(to_json(e)));
  return out;
}

}  // namespace commands_detail

// Ties each command name to a handler and to one descriptor per handler parameter. Descriptors
// match parameters by position, while the quoted keys are what the page sends, so a C++ parameter
// can be renamed freely but a command name or key cannot. A parameter declared with opt arrives as
// a std::optional.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using S = std::string;
  using OptS = std::optional<std::string>;

  table.add("list_home_projects_v1", [] { return list_home_projects_v1(); });
  // An omitted id is passed on as an empty optional; the handler adds no default of its own.
  table.add("set_default_workspace", [](OptS id) { return set_default_workspace(id); }, opt<S>("workspaceId"));
  table.add("get_default_workspace", [] { return get_default_workspace(); });
  // Registered by address, without a lambda, since the helper already has the parameters in the
  // order of the keys.
  table.add("workspace_file_catalog", &commands_detail::workspace_file_catalog, arg<S>("root"),
            arg<std::vector<S>>("exts"));
  table.add(
      "emit_workspace_file_changed",
      [](app::AppHandlePtr handle, WorkspaceFileChangedPayload payload) {
        // The handle is supplied by the application and has no key in the page's arguments. When
        // it is null the event is dropped and the command still ends normally.
        if (handle) emit_workspace_file_changed_inner(*handle, payload);
      },
      app::app_handle(), arg<WorkspaceFileChangedPayload>("payload"));
  table.add(
      "create_workspace",
      [](S folder, OptS name, OptS type, OptS parent, std::optional<bool> adopt) {
        // A missing adoptExisting counts as false, the same value the workflow scaffold passes
        // when it calls this function directly.
        return create_workspace_sync(folder, name, type, parent, adopt.value_or(false));
      },
      arg<S>("workspaceFolder"), opt<S>("name"), opt<S>("workspaceType"), opt<S>("parentWorkspaceId"),
      opt<bool>("adoptExisting"));
  // The page sends the folder as text, and it becomes a path here because the reader takes one.
  // Commands with a workspaceFolder key work on a location, those with workspaceId on a registered
  // id; the two are not interchangeable.
  table.add("read_workspace_marker", [](S folder) { return read_marker_sync(fs::path(folder)); },
            arg<S>("workspaceFolder"));
  table.add("resolve_workspace_path", [](S id) { return resolve_workspace_path(id); }, arg<S>("workspaceId"));
  table.add("list_recent_workspaces", [] { return list_recent_workspaces(); });
  table.add("list_agent_member_workspaces", &commands_detail::list_agent_member_workspaces, arg<S>("agentname"));
  table.add("list_workspace_identity_files", [](S folder) { return list_workspace_identity_files(folder); },
            arg<S>("workspaceFolder"));
  table.add("read_workspace_identity_file", [](S folder, S name) { return read_workspace_identity_file(folder, name); },
            arg<S>("workspaceFolder"), arg<S>("fileName"));
  // Three strings in a row: swapping two descriptors would still compile and would, for example,
  // send the content as the file name. Keep the keys in the order of the lambda's parameters.
  table.add(
      "write_workspace_identity_file",
      [](S folder, S name, S content) { return write_workspace_identity_file(folder, name, content); },
      arg<S>("workspaceFolder"), arg<S>("fileName"), arg<S>("content"));
  table.add("ensure_home_workspace", [](S username, OptS display) { return ensure_home_workspace_sync(username, display); },
            arg<S>("username"), opt<S>("displayName"));
  table.add("v1_save_workspace_profile_picture", [](S id, S url) { return v1_save_workspace_profile_picture(id, url); },
            arg<S>("workspaceId"), arg<S>("dataUrl"));
  table.add("v1_get_workspace_profile_picture_data_url",
            [](S id) { return v1_get_workspace_profile_picture_data_url(id); }, arg<S>("workspaceId"));
  table.add("v1_read_workspace_display_preferences", [](S id) { return v1_read_workspace_display_preferences(id); },
            arg<S>("workspaceId"));
  // The two flags are both bool, so their order is not checked by the compiler: the user flag
  // comes first, the agent flag second.
  table.add(
      "v1_save_workspace_display_preferences",
      [](S id, bool user, bool agent) { return v1_save_workspace_display_preferences(id, user, agent); },
      arg<S>("workspaceId"), arg<bool>("showUserSurname"), arg<bool>("showAgentSurname"));
  table.add("v1_read_workspace_entity_profile", [](S id) { return v1_read_workspace_entity_profile(id); },
            arg<S>("workspaceId"));
  table.add(
      "v1_save_workspace_entity_profile",
      [](S id, S md, OptS name) { return v1_save_workspace_entity_profile(id, md, name); }, arg<S>("workspaceId"),
      arg<S>("mdText"), opt<S>("name"));
  table.add("v1_rename_workspace", [](S id, S name) { return v1_rename_workspace(id, name); }, arg<S>("workspaceId"),
            arg<S>("newName"));
  table.add("v1_set_workspace_type", [](S id, S type) { return v1_set_workspace_type(id, type); },
            arg<S>("workspaceId"), arg<S>("newType"));
  table.add("check_workspace_integrity", [] { return check_workspace_integrity(); });
  table.add("get_default_workspace_path", [](OptS label) { return get_default_workspace_path(label); }, opt<S>("label"));
  table.add("get_home_workspace_path", [] { return get_home_workspace_path(); });
  // The cascade flag is a required argument, unlike adoptExisting above, so no default is chosen
  // here and the page has to state its choice.
  table.add("delete_workspace", [](S id, bool cascade) { return delete_workspace(id, cascade); }, arg<S>("workspaceId"),
            arg<bool>("cascadeDistantChildren"));
  // The scaffold's rollback calls the same function, so a change in what it removes also changes
  // what a failed dedicated run leaves behind.
  table.add("dissolve_workspace", [](S id) { return dissolve_workspace(id); }, arg<S>("workspaceId"));
  // The access level may be left out when adding a member, and the called function then receives
  // an empty optional. Changing the level of a member, below, requires it. In both cases the level
  // travels as plain text and is not checked in this table.
  table.add(
      "v1_add_workspace_member", [](S id, S agent, OptS access) { return v1_add_workspace_member(id, agent, access); },
      arg<S>("workspaceId"), arg<S>("agentname"), opt<S>("access"));
  table.add("v1_remove_workspace_member", [](S id, S agent) { return v1_remove_workspace_member(id, agent); },
            arg<S>("workspaceId"), arg<S>("agentname"));
  table.add(
      "v1_set_workspace_member_access",
      [](S id, S agent, S access) { return v1_set_workspace_member_access(id, agent, access); }, arg<S>("workspaceId"),
      arg<S>("agentname"), arg<S>("access"));
  table.add("v1_list_workspace_members", [](S id) { return v1_list_workspace_members(id); }, arg<S>("workspaceId"));
}

}  // namespace quillmere::workspace_v1
