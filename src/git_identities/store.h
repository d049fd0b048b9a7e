// The store of git authoring identities: one JSON document, <data>/git/git_identities.json, and
// the small rules every part of the git identities shares (ids from labels, validation, roles,
// forge kinds of hosts, no-reply addresses, time stamps, key paths).
//
// The store keeps nothing in memory: every operation reads the file afresh and, when it changes
// something, writes the whole document back before it returns. Writes go through a temporary
// file and a rename, so a crash never leaves the store empty or torn. A missing, empty or
// unreadable file reads as the empty document. Read-modify-write sequences of this process are
// serialised by one lock, so two commands at once never lose each other's change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codec/record.h"
#include "layout/data_folders.h"

namespace quillmere::git_identities {

struct GitIdentity {
  std::string id;
  std::string label;
  std::string name;
  std::string email;
  std::string username;
  std::optional<std::string> host;
  std::optional<std::string> ssh_alias;
  std::optional<std::string> ssh_key_path;
  std::optional<std::string> pub_comment;
  std::optional<std::string> icon;
  std::optional<std::string> role;  // "forge" or "server"; absent counts as "forge"
  std::optional<std::string> note;
  bool active = false;
  bool detected = false;
  std::string created_at;
  std::string updated_at;

  // The role text, or "forge" when absent.
  std::string_view effective_role() const { return role ? std::string_view(*role) : std::string_view("forge"); }
};

struct GitIdentitiesDoc {
  std::uint32_t version = 0;
  bool migration_v1_done = false;
  std::vector<GitIdentity> identities;
};

// The error of every store caller without a data directory (no full stop).
inline constexpr std::string_view kNoDataDir = "QuillmereData directory not found";

// The data directory, or kNoDataDir.
Result<layout::DataDir> command_base();
std::filesystem::path identities_store_path(const layout::DataDir& base);
std::filesystem::path git_folder(const layout::DataDir& base);

GitIdentitiesDoc load_doc_at(const layout::DataDir& base);
// "git identities: mkdir failed: {e}", "git identities: write failed: {e}".
Status save_doc_at(const layout::DataDir& base, const GitIdentitiesDoc& doc);

std::vector<GitIdentity> identities_list_at(const layout::DataDir& base);
std::optional<GitIdentity> active_identity_at(const layout::DataDir& base);
// Trims the texts, gives an empty id one made from the label, validates, keeps at most one
// identity active (never a server, never an incomplete one), stamps the times, and replaces the
// record of the same id in its place or appends it. Gives the record as stored.
Result<GitIdentity> identities_set_at(const layout::DataDir& base, GitIdentity identity);
// Drops the identity and its icon files; gives the identities that remain.
Result<std::vector<GitIdentity>> identities_remove_at(const layout::DataDir& base, const std::string& id);
// Makes exactly this identity active; gives all identities.
Result<std::vector<GitIdentity>> identities_activate_at(const layout::DataDir& base, const std::string& id);

// Runs `body` with the store's lock held, for a caller whose load, change and save must not
// interleave with another's (the migration, the machine sync's alias attachment).
template <class F>
auto with_store_lock(F&& body) -> decltype(body());
void lock_store();
void unlock_store();

// <data>/git/icons, and the removal of every file there named after the identity ("<id>" or
// "<id>.<anything>").
std::filesystem::path icons_dir(const layout::DataDir& base);
void prune_icon_files(const layout::DataDir& base, std::string_view id);

// --- shared rules ---
Status validate_identity(const GitIdentity& identity);
Status assert_plain_value(std::string_view field, std::string_view value);
Status assert_plain_when_set(std::string_view field, std::string_view value);
Status assert_no_control(std::string_view field, std::string_view value);
std::string slugified_id(std::string_view label);
std::string next_id(const std::vector<GitIdentity>& existing, std::string_view label);
std::string disambiguated_id(const std::vector<GitIdentity>& existing, std::string_view id);
std::string_view derive_role(const std::optional<std::string>& host);
bool is_complete(const GitIdentity& identity);
// "codeberg", "github", "gitlab", "gitea", "forgejo" for the public hosts of those forges.
std::optional<std::string> known_forge_family(std::string_view host);
// The family of a known host, with "forgejo" folded into "gitea"; any other host is a self-hosted
// forge of the Gitea family.
std::string derive_forge(const std::optional<std::string>& host);
// The public host of a forge kind with a public instance (for "github" its API host).
std::optional<std::string> default_host(std::string_view forge);
std::optional<std::string> noreply_for(std::string_view forge, std::string_view username, std::string_view host,
                                       std::optional<std::uint64_t> user_id);
std::string now_stamp();
std::optional<std::filesystem::path> expand_tilde(std::string_view path, const std::optional<std::filesystem::path>& home);
std::string normalize_key_path(std::string_view path, const std::optional<std::filesystem::path>& home);

// The fixed public host names the rules above compare with.
inline constexpr std::string_view kCodebergHost = "codeberg.org";
inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kGithubApiHost = "api.github.com";
inline constexpr std::string_view kGithubSshHost = "ssh.github.com";
inline constexpr std::string_view kGitlabHost = "gitlab.com";
inline constexpr std::string_view kGiteaHost = "gitea.com";
inline constexpr std::string_view kForgejoHost = "next.forgejo.org";
inline constexpr std::string_view kGithubNoreplyDomain = "users.noreply.github.com";
// The placeholder author of older managed configurations, never imported as an identity.
inline constexpr std::string_view kPlaceholderName = "Quillmere User";
inline constexpr std::string_view kPlaceholderEmail = "user@quillmere.local";

std::string trimmed(std::string_view text);

template <class F>
auto with_store_lock(F&& body) -> decltype(body()) {
  struct Hold {
    Hold() { lock_store(); }
    ~Hold() { unlock_store(); }
  } hold;
  return body();
}

}  // namespace quillmere::git_identities

namespace quillmere::codec {
template <>
struct RecordTraits<git_identities::GitIdentity> {
  using T = git_identities::GitIdentity;
  static constexpr std::string_view name = "GitIdentity";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("label", &T::label),
      field("name", &T::name),
      field("email", &T::email),
      field("username", &T::username).defaulted(),
      field("host", &T::host).optional(),
      field("ssh_alias", &T::ssh_alias).optional(),
      field("ssh_key_path", &T::ssh_key_path).optional(),
      field("pub_comment", &T::pub_comment).optional(),
      field("icon", &T::icon).optional(),
      field("role", &T::role).optional(),
      field("note", &T::note).optional(),
      field("active", &T::active).defaulted(),
      field("detected", &T::detected).defaulted(),
      field("created_at", &T::created_at).defaulted(),
      field("updated_at", &T::updated_at).defaulted(),
  };
};
template <>
struct RecordTraits<git_identities::GitIdentitiesDoc> {
  using T = git_identities::GitIdentitiesDoc;
  static constexpr std::string_view name = "GitIdentitiesDoc";
  static constexpr auto fields = std::tuple{
      field("version", &T::version).defaulted(),
      field("migration_v1_done", &T::migration_v1_done).defaulted(),
      field("identities", &T::identities).defaulted(),
  };
};
}  // namespace quillmere::codec
