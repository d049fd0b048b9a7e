// Compiling the identity store into the managed git configuration (<data>/git/config), and
// writing one identity into a single repository's own configuration.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "git_identities/store.h"
#include "layout/data_folders.h"

namespace quillmere::git_identities {

inline constexpr std::string_view kLogTarget = "quillmere_engine::git_identities";

// Writes the managed configuration from the active identity (its [user] only when complete),
// through a temporary file and a rename, and deletes the stale folder <data>/git/identities.
// Errors: "git identities: mkdir failed: {e}", "git identities: write {path} failed: {e}".
Status compile_managed_config_at(const layout::DataDir& data);
// compile_managed_config_at, with a failure logged; never fails towards the caller.
void regenerate_at(const layout::DataDir& data);
// The same on the data directory found now; logs when there is none.
void regenerate();

// The path itself or its nearest ancestor holding a ".git" entry (folder or file).
std::optional<std::filesystem::path> find_repo_root(const std::filesystem::path& path);

// Runs `git -C <root> config --local user.name|user.email <value>` for the identity; gives the
// identity as stored.
Result<GitIdentity> apply_identity_to_repo_at(const layout::DataDir& data, const std::filesystem::path& repo,
                                              const std::string& id);

}  // namespace quillmere::git_identities
