/*
 * Records what identifies each recently used workspace for a backup, and after a restore uses
 * those records to repair the folders on disk. Collecting takes marker and members from the
 * folder, with the data directory's index as fallback for members. Healing filters out unsuitable
 * paths, then handles each folder by its state: missing, not a folder, wrongly marked, or lacking
 * members. It writes only what that state calls for.
 */
#include "backup/workspace_heal.h"

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "security/whitelist.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"
#include "workspace_v1/registry.h"

namespace quillmere::backup {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "quillmere_engine::backup";

Status create_dir(const fs::path& folder) {
  if (auto ec = fsio::create_private_dirs(folder)) return fail(fmt::format("create {}: {}", folder.string(), ec.message()));
  return {};
}
}  // namespace

std::vector<ArchivedWorkspaceMarker> collect_workspace_markers(const layout::DataDir& data_dir) {
  std::vector<ArchivedWorkspaceMarker> out;
  for (const auto& entry : workspace_v1::read_recent(data_dir)) {
    ArchivedWorkspaceMarker record;
    record.entry = entry;
    const fs::path folder = entry.last_known_path;
    // May stay empty when the folder has no readable marker; heal_one_workspace then rebuilds one
    // from the registry entry.
    record.marker = workspace_v1::read_marker_sync(folder);
    if (auto members = workspace_v1::read_members(folder)) {
      record.members = std::move(*members);
    } else {
      // Without a readable members file, the list is rebuilt from the data directory's reverse
      // index by workspace id, so the record still has members to restore.
      record.members.version = 1;
      record.members.members = workspace_v1::members_from_reverse_index(data_dir, entry.workspace_id);
    }
    out.push_back(std::move(record));
  }
  return out;
}

Result<workspace_v1::WorkspaceMarker> reconstructed_marker(const ArchivedWorkspaceMarker& archived) {
  auto created = workspace_v1::now_unix_timestamp_string();
  if (!created) return fail(created.error());
  workspace_v1::WorkspaceMarker marker;
  marker.version = 1;
  marker.workspace_id = archived.entry.workspace_id;
  // An entry without a type gets the generic type, while template_ below stays empty; an entry
  // with a type uses it for both. created_at is the time of rebuilding, as the original isn't in
  // the record.
  marker.type = archived.entry.type.value_or(std::string(workspace_v1::kTypeGeneric));
  marker.name = archived.entry.name;
  marker.template_ = archived.entry.type;
  marker.created_at = *created;
  marker.parent_workspace_id = archived.entry.parent_workspace_id;
  return marker;
}

Status heal_one_workspace(const fs::path& folder, const ArchivedWorkspaceMarker& archived) {
  workspace_v1::WorkspaceMarker marker;
  if (archived.marker) {
    marker = *archived.marker;
  } else {
    auto built = reconstructed_marker(archived);
    if (!built) return fail(built.error());
    marker = std::move(*built);
  }
  const fs::path marker_dir = folder / ".quillmere";
  const fs::path members_file = marker_dir / "members.json";
  const fs::path marker_file = marker_dir / "workspace.json";

  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present and isn't recreated. The
  // is_directory test further down does follow links: it refuses the dangling one and accepts a
  // link to a real folder.
  const auto status = fs::symlink_status(folder, ec);
  if (!fs::exists(status)) {
    const fs::path identity = marker_dir / "IDENTITY";
    // Creates the deepest folder first, which brings its parents with it; the marker and members
    // files written next need .quillmere to exist.
    if (auto st = create_dir(identity); !st) return st;
    if (auto st = workspace_v1::write_json(marker_file, marker); !st) return st;
    if (auto st = workspace_v1::write_json(members_file, archived.members); !st) return st;
    if (auto st = fsio::atomic_replace(identity / "ENTITY_PROFILE.md", ""); !st)
      return fail(fmt::format("write ENTITY_PROFILE.md: {}", st.error()));
    if (auto st = fsio::atomic_replace(identity / "ENTITY_PROFILE.json", "{}"); !st)
      return fail(fmt::format("write ENTITY_PROFILE.json: {}", st.error()));
    app::log_info(kTarget, "SPEC_705 Phase N: recreated the missing workspace folder {} ({})", folder.string(),
                  marker.workspace_id);
    return {};
  }
  if (!fs::is_directory(folder, ec))
    return fail(fmt::format("{} exists and is not a folder — the heal never touches it", folder.string()));

  const auto current = workspace_v1::read_marker_sync(folder);
  // Only the workspace id is compared, so a marker with the right id is kept even if its name or
  // type differs from the record. On a mismatch the members file is replaced too, since the one on
  // disk goes with the other id.
  if (!current || current->workspace_id != marker.workspace_id) {
    if (auto st = create_dir(marker_dir); !st) return st;
    if (auto st = workspace_v1::write_json(marker_file, marker); !st) return st;
    if (auto st = workspace_v1::write_json(members_file, archived.members); !st) return st;
    app::log_info(kTarget, "SPEC_705 Phase N: rewrote the workspace marker at {} ({} → {})", folder.string(),
                  current ? current->workspace_id : std::string("unreadable"), marker.workspace_id);
    return {};
  }
  // With the right id and a readable members file nothing is written, so healing a sound folder
  // again changes nothing.
  if (workspace_v1::read_members(folder)) return {};
  if (auto st = create_dir(marker_dir); !st) return st;
  if (auto st = workspace_v1::write_json(members_file, archived.members); !st) return st;
  app::log_info(kTarget, "SPEC_705 Phase N: healed the missing members.json at {}", folder.string());
  return {};
}

void heal_workspace_folders(const layout::DataDir& data_dir, const BackupManifest& manifest) {
  // A manifest without workspace records leaves nothing to heal.
  if (!manifest.workspace_markers) return;
  for (const auto& archived : *manifest.workspace_markers) {
    const std::string& text = archived.entry.last_known_path;
    const fs::path folder = text;
    // Compares whole path components: "/work/a/../b" is skipped, while "/work/a..b" passes. These
    // paths come from the archive, and the heal would create folders and files wherever they
    // point.
    bool climbs = false;
    for (const auto& part : folder) climbs = climbs || part == "..";
    if (!folder.is_absolute() || climbs || security::path_touches_instance_data(data_dir, text)) {
      app::log_warn(kTarget, "SPEC_705 Phase N: skipping the workspace heal for {} (unsafe or data-dir path)", text);
      continue;
    }
    if (auto st = heal_one_workspace(folder, archived); !st)
      app::log_warn(kTarget, "SPEC_705 Phase N: the workspace heal failed for {}: {}", folder.string(), st.error());
  }
}

}  // namespace quillmere::backup
