// The file explorer's UI commands, registered into the application's command table; the program
// registers them through register_commands (src/program/modules.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/command_table.h"
#include "file_explorer/confine.h"
#include "file_explorer/listing.h"
#include "file_explorer/operations.h"
#include "file_explorer/received_scan.h"

namespace quillmere::file_explorer {

// Each handler turns the outcome of an explorer operation into a command result. Copy, move,
// delete, rename and import confine their paths inside the operation, while the listing has to be
// given a folder that is already confined. The listing changes nothing and announces nothing.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using S = std::string;
  using Paths = std::vector<std::string>;
  using H = app::AppHandlePtr;
  // Copy, move and delete announce the items they did, also when a later item stopped the call.
  auto counted = [](const H& app, const char* operation, Outcome out) -> Result<std::size_t> {
    // The announcement comes before the error is returned. With three paths of which the second
    // fails, count is 1: the window hears of the first, and the caller gets the error instead of
    // the count. Moving affected_paths out leaves count and error intact.
    if (out.count > 0) announce(app, operation, std::move(out.affected_paths));
    if (out.error) return fail(std::move(*out.error));
    return out.count;
  };

  table.add(
      "file_explorer_list_directory",
      [](S path, ListOptions options) -> Result<nlohmann::ordered_json> {
        // list_directory_sync does no confinement of its own, so the resolved folder must be
        // passed on, not the raw path.
        auto folder = verify_under_quillmere(path);
        if (!folder) return fail(folder.error());
        auto entries = list_directory_sync(*folder, options);
        if (!entries) return fail(entries.error());
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& e : *entries) {
          out.push_back(to_json(e));
          // The report goes onto the object just appended. A kind of "file" means anything that is
          // not a folder, links included.
          if (options.include_scan && e.kind == "file") attach_scan(out.back(), e.path);
        }
        return out;
      },
      arg<S>("path"), arg<ListOptions>("options"));
  table.add(
      "file_explorer_copy_files",
      [counted](H app, Paths paths, S destination) { return counted(app, "copy", copy_files(paths, destination)); },
      app::app_handle(), arg<Paths>("paths"), arg<S>("destination"));
  table.add(
      "file_explorer_move_files",
      [counted](H app, Paths paths, S destination) { return counted(app, "move", move_files(paths, destination)); },
      app::app_handle(), arg<Paths>("paths"), arg<S>("destination"));
  table.add(
      "file_explorer_delete_files", [counted](H app, Paths paths) { return counted(app, "delete", delete_files(paths)); },
      app::app_handle(), arg<Paths>("paths"));
  table.add(
      "file_explorer_rename_file",
      [](H app, S path, S new_name) -> Result<std::string> {
        auto renamed = rename_file(path, new_name);
        if (!renamed) return fail(renamed.error());
        // Both the old and the new path are announced, since a view of the folder has to drop one
        // and show the other.
        announce(app, "rename", renamed->affected_paths);
        return renamed->new_path;
      },
      app::app_handle(), arg<S>("path"), arg<S>("newName"));
  table.add(
      "file_explorer_copy_host_file_to_folder",
      [](H app, S source, S dest_folder, bool overwrite, std::optional<S> renamed) -> Result<std::string> {
        auto imported = copy_host_file_to_folder(source, dest_folder, overwrite, renamed);
        if (!imported) return fail(imported.error());
        // The source stays where it was, so only the new entry is announced. The returned name is
        // renamedFilename when that was given, else the source's own last name.
        announce(app, "copy", {imported->target});
        return imported->name;
      },
      app::app_handle(), arg<S>("sourcePath"), arg<S>("destFolder"), arg<bool>("overwrite"),
      opt<S>("renamedFilename"));
}

}  // namespace quillmere::file_explorer
