/*
 * Binds the editor's command names to the functions that do the work. Each entry joins a name, a
 * lambda that forwards its parameters, and a descriptor for each parameter, so the work and its
 * error handling stay in the called functions. The entries run from files addressed by a relative
 * path, through copies into a workspace, to device files and remote downloads.
 */
#include "thimra_editor/commands.h"

#include "thimra_editor/copy_commands.h"
#include "thimra_editor/device_commands.h"
#include "thimra_editor/remote_commands.h"
#include "thimra_editor/file_commands.h"
#include "thimra_editor/search.h"

namespace quillmere::thimra_editor {

// Descriptors stand in the order of the lambda's parameters: app_handle() for H, arg for a
// required value and opt for a std::optional one. Many neighbouring parameters are plain strings,
// so swapping two descriptors would still compile and pass the values to the wrong places.
void register_commands(app::CommandTable& table) {
  using app::app_handle;
  using app::arg;
  using app::opt;
  using S = std::string;
  using H = app::AppHandlePtr;
  table.add("app_list_directory", [](S path) { return list_directory(path); }, arg<S>("relativePath"));
  table.add("app_read_text_file", [](S path) { return read_text_file(path); }, arg<S>("relativePath"));
  // The commands that write, create, delete or rename also take the app handle; listing, reading
  // and searching do not.
  table.add(
      "app_write_text_file", [](H app, S path, S content) { return write_text_file(app, path, content); },
      app_handle(), arg<S>("relativePath"), arg<S>("content"));
  table.add(
      "app_write_binary_file", [](H app, S path, S b64) { return write_binary_file(app, path, b64); }, app_handle(),
      arg<S>("relativePath"), arg<S>("contentBase64"));
  table.add("app_create_file", [](H app, S path) { return create_file(app, path); }, app_handle(),
            arg<S>("relativePath"));
  table.add("app_create_directory", [](H app, S path) { return create_directory(app, path); }, app_handle(),
            arg<S>("relativePath"));
  table.add("app_delete_file", [](H app, S path) { return delete_file(app, path); }, app_handle(),
            arg<S>("relativePath"));
  // The second value is a new name, not a second relative path.
  table.add(
      "app_rename_file", [](H app, S path, S name) { return rename_file(app, path, name); }, app_handle(),
      arg<S>("relativePath"), arg<S>("newName"));
  // The return type is spelled out because the lambda returns either an unexpected error or JSON,
  // which deduction could not unite. A missing caseSensitive or maxResults is passed on as an
  // empty optional, so no default is set here.
  table.add(
      "app_search_in_directory",
      [](S path, S query, std::optional<bool> sensitive, std::optional<std::uint32_t> cap) -> Result<nlohmann::ordered_json> {
        auto found = search_in_directory(path, query, sensitive, cap);
        if (!found) return std::unexpected(found.error());
        return to_json(*found);
      },
      arg<S>("relativePath"), arg<S>("query"), opt<bool>("caseSensitive"), opt<std::uint32_t>("maxResults"));
  // Unlike the commands above, the two copy commands are given the workspace root along with the
  // relative path.
  table.add(
      "copy_generated_file_to_workspace",
      [](S agent, S source, S root, S rel) { return copy_generated_file_to_workspace(agent, source, root, rel); },
      arg<S>("agentname"), arg<S>("sourcePath"), arg<S>("workspaceRoot"), arg<S>("relativePath"));
  // Five strings in a row: session, agent and file name choose the source, root and relative path
  // the target.
  table.add(
      "copy_session_attachment_to_workspace",
      [](S session, S agent, S file, S root, S rel) {
        return copy_session_attachment_to_workspace(session, agent, file, root, rel);
      },
      arg<S>("sessionId"), arg<S>("agentname"), arg<S>("filename"), arg<S>("workspaceRoot"), arg<S>("relativePath"));

  using O = std::optional<S>;
  using Filters = std::optional<std::vector<std::vector<S>>>;
  // opt takes the inner type, not the Filters alias, which is already an optional. Filters are
  // lists of strings within a list.
  table.add(
      "pick_save_file_path", [](O name, Filters filters, O dir) { return pick_save_file_path(name, filters, dir); },
      opt<S>("defaultName"), opt<std::vector<std::vector<S>>>("filters"), opt<S>("defaultDir"));
  table.add(
      "save_file_to_device", [](S content, O name, Filters filters) { return save_file_to_device(content, name, filters); },
      arg<S>("content"), opt<S>("defaultName"), opt<std::vector<std::vector<S>>>("filters"));
  table.add(
      "save_binary_file_to_device",
      [](S b64, O name, Filters filters) { return save_binary_file_to_device(b64, name, filters); },
      arg<S>("contentBase64"), opt<S>("defaultName"), opt<std::vector<std::vector<S>>>("filters"));
  table.add("export_file_to_device", [](S source, O name) { return export_file_to_device(source, name); },
            arg<S>("sourcePath"), opt<S>("defaultName"));
  table.add("save_local_file_to_device", [](S path, O name) { return save_local_file_to_device(path, name); },
            arg<S>("path"), opt<S>("defaultName"));
  table.add("pick_files_for_attach", [](O filter) { return pick_files_for_attach(filter); }, opt<S>("fileFilter"));
  // Takes paths already known, where the pick command above takes only a filter.
  table.add("read_host_files_for_attach", [](std::vector<S> paths) { return read_host_files_for_attach(paths); },
            arg<std::vector<S>>("paths"));
  table.add(
      "pick_and_read_document_file", [](Filters filters, O dir) { return pick_and_read_document_file(filters, dir); },
      opt<std::vector<std::vector<S>>>("filters"), opt<S>("defaultDir"));
  table.add("read_local_file_base64", [](S path) { return read_local_file_base64(path); }, arg<S>("path"));
  table.add("delete_local_file_by_path", [](S path) { return delete_local_file_by_path(path); }, arg<S>("path"));

  table.add("fetch_remote_image", [](S url) { return fetch_remote_image(url); }, arg<S>("url"));
  table.add(
      "download_remote_file_to_device", [](S url, O name) { return download_remote_file_to_device(url, name); },
      arg<S>("url"), opt<S>("defaultName"));
}

}  // namespace quillmere::thimra_editor
