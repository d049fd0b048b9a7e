// Start-up migrations of agent folders, safe to run at every start.
//
// migrate_all_agent_dirs: for each folder of the agents root (links and the template/reserved
//   names skipped), the layout-0 -> layout-1 move (once per agent: marker .meta/.v1_migrated
//   holding "v1\n", written only after every step succeeded) and the identity-document merge
//   (marker .meta/.v1_identity_merged); then the "system/ivra" -> "ivra" membership remap of the
//   workspace entity tree and the system_ivra -> ivra bond-file remap. Errors of one agent are
//   logged ("[SPEC_345] ...") and never stop the run; the only error is a missing data directory
//   or an unreadable agents root.
// move_dir_contents_merge: moves everything inside src into dst (folders merged, clashing file
//   names numbered name_1.ext, name_2.ext, ...) and removes src when emptied.
// The identity merge never overwrites a document it could not read (for example an encrypted one
//   while the vault is locked): that agent is left for a later start with an error.
#pragma once

#include <filesystem>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::agents {

Status migrate_all_agent_dirs();
// The same on a given data directory.
Status migrate_all_agent_dirs_in(const layout::DataDir& data);

Result<bool> migrate_agent_dir_v0_to_v1(const std::filesystem::path& agent_dir);
Status migrate_agent_identity_files_v1(const std::filesystem::path& agent_dir);
Status remap_legacy_agent_memberships(const layout::DataDir& data);
Status remap_legacy_bond_files(const layout::DataDir& data);

Status move_dir_contents_merge(const std::filesystem::path& src, const std::filesystem::path& dst);
void remove_dir_if_empty(const std::filesystem::path& path);

}  // namespace quillmere::agents
