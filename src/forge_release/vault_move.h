// The one-time move of forge tokens that an older form of the program kept as named secrets in
// the vault into git's credential file, with their display records. Tokens in the vault are
// encrypted and the credential file is plain text, so the move happens only once the user has
// agreed to it (in Settings → Forges); until then the tokens stay where they are. A run
// that reaches its end leaves the marker git/pat_migration_done and is never repeated; the secrets of
// the moved tokens are deleted only after their line and record are written, so a run that fails
// half-way loses nothing and the next one moves them again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "layout/data_folders.h"
#include "nlohmann/json.hpp"

namespace quillmere::forge_release {

std::string legacy_meta_key(std::string_view kind);
std::string legacy_secret_key(std::string_view kind, std::string_view name);
std::string legacy_single_key(std::string_view kind);

struct PatMigrationReport {
  std::size_t migrated = 0;
  std::vector<std::string> skipped;
};

using ReadSecret = std::function<Result<std::optional<std::string>>(const std::string&)>;
using DeleteSecret = std::function<Status(const std::string&)>;

Result<PatMigrationReport> migrate_vault_pats_at(const std::filesystem::path& credentials,
                                                 const layout::DataDir& data, const ReadSecret& read,
                                                 const DeleteSecret& remove);

// The tokens the vault still holds, without their values: [{"forge", "name"}] in kind order.
Result<nlohmann::json> vault_tokens_pending_at(const layout::DataDir& data, const ReadSecret& read);

std::filesystem::path migration_done_marker(const layout::DataDir& data);
std::filesystem::path migration_agreed_marker(const layout::DataDir& data);

// The start-up step: runs the move only when the user agreed and it has not run to its end;
// logs its outcome, never fails.
void migrate_vault_pats();

// The page's view: {"agreed", "done", "pending": [...]}.
Result<nlohmann::json> vault_tokens_status();
// The user agreed: notes it and runs the move now; {"migrated", "skipped"}.
Result<nlohmann::json> vault_tokens_move();

}  // namespace quillmere::forge_release
