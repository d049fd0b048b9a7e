// The one-time move of an older form's git authorship data into the identity store: the identity
// rules (git/identity_rules.json), the forge accounts (git/forge_accounts.json), the default
// identity switch (git/default_identity.json) and the [user] of the managed configuration as
// start-up finds it. The older files are only read. The store's migration_v1_done flag records
// the run; identities the store already holds are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "codec/record.h"
#include "git_identities/store.h"
#include "layout/data_folders.h"

namespace quillmere::git_identities {

struct LegacyRule {
  std::string id;
  std::string label;
  std::string remote_pattern;
  std::string name;
  std::string email;
  bool enabled = true;
};

struct ForgeAccount {
  std::string id;
  std::string forge;
  std::optional<std::string> host;
  std::string username;
  std::optional<std::string> ssh_alias;
  std::optional<std::string> ssh_key_path;
  std::string authoring_name;
  std::string authoring_email;
  std::optional<std::string> remote_pattern;
  std::optional<std::uint64_t> forge_user_id;
  std::vector<std::string> pat_names;
  bool email_is_real = false;
  bool authoring_enabled = true;
  std::string created_at;
  std::string updated_at;
};

struct ForgeAccountsDoc {
  std::uint32_t version = 0;
  bool migration_v1_done = false;
  std::vector<ForgeAccount> accounts;
};

struct DefaultIdentityState {
  bool enabled = true;
};

struct IdentityMigrationReport {
  std::vector<std::pair<std::string, std::string>> skipped;
  unsigned rules_migrated = 0;
  unsigned accounts_migrated = 0;
  bool default_activated = false;
  bool default_created = false;
};

std::filesystem::path legacy_rules_path(const layout::DataDir& data);
std::filesystem::path accounts_store_path(const layout::DataDir& data);
std::filesystem::path default_identity_state_path(const layout::DataDir& data);

std::vector<LegacyRule> read_legacy_rules_at(const layout::DataDir& data);
ForgeAccountsDoc load_forge_accounts_doc_at(const layout::DataDir& data);
bool read_default_enabled_at(const layout::DataDir& data);
// (host, owner) of a git remote address ("git@host:owner/..", "scheme://[user@]host/owner/..").
std::optional<std::pair<std::string, std::string>> parse_remote_pattern(std::string_view text);

Result<IdentityMigrationReport> migrate_v1_at(const layout::DataDir& data);

}  // namespace quillmere::git_identities

namespace quillmere::codec {
template <>
struct RecordTraits<git_identities::LegacyRule> {
  using T = git_identities::LegacyRule;
  static constexpr std::string_view name = "LegacyRule";
  static constexpr auto fields = std::tuple{
      field("id", &T::id).defaulted(),          field("label", &T::label).defaulted(),
      field("remote_pattern", &T::remote_pattern).defaulted(), field("name", &T::name).defaulted(),
      field("email", &T::email).defaulted(),    field("enabled", &T::enabled).defaulted(),
  };
};
template <>
struct RecordTraits<git_identities::ForgeAccount> {
  using T = git_identities::ForgeAccount;
  static constexpr std::string_view name = "ForgeAccount";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("forge", &T::forge),
      field("host", &T::host).optional(),
      field("username", &T::username),
      field("ssh_alias", &T::ssh_alias).optional(),
      field("ssh_key_path", &T::ssh_key_path).optional(),
      field("authoring_name", &T::authoring_name),
      field("authoring_email", &T::authoring_email),
      field("remote_pattern", &T::remote_pattern).optional(),
      field("forge_user_id", &T::forge_user_id).optional(),
      field("pat_names", &T::pat_names).defaulted(),
      field("email_is_real", &T::email_is_real).defaulted(),
      field("authoring_enabled", &T::authoring_enabled).defaulted(),
      field("created_at", &T::created_at).defaulted(),
      field("updated_at", &T::updated_at).defaulted(),
  };
};
template <>
struct RecordTraits<git_identities::ForgeAccountsDoc> {
  using T = git_identities::ForgeAccountsDoc;
  static constexpr std::string_view name = "ForgeAccountsDoc";
  static constexpr auto fields = std::tuple{
      field("version", &T::version).defaulted(),
      field("migration_v1_done", &T::migration_v1_done).defaulted(),
      field("accounts", &T::accounts).defaulted(),
  };
};
template <>
struct RecordTraits<git_identities::DefaultIdentityState> {
  using T = git_identities::DefaultIdentityState;
  static constexpr std::string_view name = "DefaultIdentityState";
  static constexpr auto fields = std::tuple{field("enabled", &T::enabled).defaulted()};
};
}  // namespace quillmere::codec
