/*
 * Serves the job-description commands: each body first resolves the workspace id to a folder, then
 * hands that folder and `who` to the functions that read or write the files. The first failing
 * step ends the command and its error is passed on. register_commands ties the bodies to their
 * command names and request types.
 */
#include "jobdescriptions/commands.h"

#include "app/command_args.h"
#include "jobdescriptions/jobdescriptions.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "workspace_v1/registry.h"

namespace quillmere::jobdescriptions {

namespace {

// The data directory is located again on each call, so nothing is cached between commands.
Result<fs::path> workspace_folder(const std::string& workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return workspace_v1::resolve_workspace_folder(*data, workspace_id);
}

}  // namespace

// A failed label read fails the whole command, even when the content was already read.
Result<JobDescriptionData> read_jobdescription_command(const ReadJobDescriptionRequest& req) {
  auto folder = workspace_folder(req.workspace_id);
  if (!folder) return fail(folder.error());
  auto content = read_jobdescription(*folder, req.who);
  if (!content) return fail(content.error());
  auto label = read_jobdesc_label(*folder, req.who);
  if (!label) return fail(label.error());
  return JobDescriptionData{std::move(*content), std::move(*label)};
}

Result<std::optional<std::string>> read_jobdesc_label_command(const ReadJobDescriptionRequest& req) {
  auto folder = workspace_folder(req.workspace_id);
  if (!folder) return fail(folder.error());
  return read_jobdesc_label(*folder, req.who);
}

Status save_jobdescription_command(const SaveJobDescriptionRequest& req) {
  auto folder = workspace_folder(req.workspace_id);
  if (!folder) return fail(folder.error());
  // Trimming serves this test only. It runs after the folder lookup, so an unresolved workspace is
  // reported before blank content.
  if (utils::trim_whitespace(req.content).empty()) return fail(std::string(kEmptyContent));
  return save_jobdescription(*folder, req.who, req.content, req.label);
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("read_jobdescription", &read_jobdescription_command, arg<ReadJobDescriptionRequest>("req"));
  // Shares its request type with read_jobdescription, as both need just the workspace and `who`.
  table.add("read_jobdesc_label", &read_jobdesc_label_command, arg<ReadJobDescriptionRequest>("req"));
  table.add("save_jobdescription", &save_jobdescription_command, arg<SaveJobDescriptionRequest>("req"));
}

}  // namespace quillmere::jobdescriptions
