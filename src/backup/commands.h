// The page's backup commands. Making and restoring a backup run as jobs of the job registry (their
// progress shown, their cancel honoured) on threads of this module, and answer when they end; the
// other commands are short reads and writes.
#pragma once

#include <string>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/reply.h"
#include "backup/export.h"
#include "backup/manifest.h"
#include "backup/recent_exports.h"
#include "backup/uninstall.h"

namespace quillmere::backup {

// The events of a running export and restore.
struct BackupProgressEvent {
  static constexpr std::string_view kName = "backup-progress";
  const BackupProgress& figures;
  nlohmann::json payload() const;
};
struct RestoreProgressEvent {
  static constexpr std::string_view kName = "restore-progress";
  const BackupProgress& figures;
  nlohmann::json payload() const;
};

// The process-wide cancel flag of exports: cleared by each start, set by backup_cancel_export,
// read before each file (one request stops every running export).
bool export_cancel_requested();

void backup_create(app::Reply reply, std::string target_path);
void backup_cancel_export();
Result<BackupManifest> backup_inspect(const std::string& archive_path);
void backup_restore(app::Reply reply, std::string archive_path, bool confirm);

// Stops and joins the export and restore threads (the program's exit).
void stop_backup_threads();

inline void register_commands(app::CommandTable& table) {
  table.add("backup_create", &backup_create, app::reply(), app::arg<std::string>("targetPath"));
  table.add("backup_cancel_export", &backup_cancel_export);
  table.add("backup_list_recent", [] { return backup_list_recent_sync(); });
  table.add("backup_inspect", &backup_inspect, app::arg<std::string>("archivePath"));
  table.add("backup_restore", &backup_restore, app::reply(), app::arg<std::string>("archivePath"),
            app::arg<bool>("confirm"));
  table.add("uninstall_get_declaration", [] { return uninstall_get_declaration_sync(); });
  table.add("uninstall_set_declaration", &uninstall_set_declaration_sync, app::arg<bool>("purgeData"),
            app::arg<bool>("purgeWorkspaces"));
}

}  // namespace quillmere::backup
