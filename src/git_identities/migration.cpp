#include "git_identities/migration.h"

#include "fsio/file_io.h"
#include "git_identity/managed_config.h"
#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::git_identities {

namespace fs = std::filesystem;

namespace {

template <class T>
std::optional<T> read_record(const fs::path& path) {
  Result<std::string> text = fsio::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return std::nullopt;
  Result<T> value = codec::decode_text<T>(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void migrate_push(std::vector<GitIdentity>& list, const std::vector<GitIdentity>& kept, GitIdentity identity,
                  IdentityMigrationReport& report, bool rule, const std::string& stamp) {
  if (Status st = validate_identity(identity); !st) {
    report.skipped.emplace_back(identity.id, st.error());
    return;
  }
  // Unique against this run's list and the identities the store already holds.
  std::vector<GitIdentity> all = kept;
  all.insert(all.end(), list.begin(), list.end());
  identity.id = disambiguated_id(all, identity.id);
  identity.created_at = stamp;
  identity.updated_at = stamp;
  list.push_back(std::move(identity));
  (rule ? report.rules_migrated : report.accounts_migrated) += 1;
}

}  // namespace

fs::path legacy_rules_path(const layout::DataDir& data) { return git_folder(data) / "identity_rules.json"; }
fs::path accounts_store_path(const layout::DataDir& data) { return git_folder(data) / "forge_accounts.json"; }
fs::path default_identity_state_path(const layout::DataDir& data) { return git_folder(data) / "default_identity.json"; }

std::vector<LegacyRule> read_legacy_rules_at(const layout::DataDir& data) {
  return read_record<std::vector<LegacyRule>>(legacy_rules_path(data)).value_or(std::vector<LegacyRule>{});
}

ForgeAccountsDoc load_forge_accounts_doc_at(const layout::DataDir& data) {
  return read_record<ForgeAccountsDoc>(accounts_store_path(data)).value_or(ForgeAccountsDoc{});
}

bool read_default_enabled_at(const layout::DataDir& data) {
  return read_record<DefaultIdentityState>(default_identity_state_path(data)).value_or(DefaultIdentityState{}).enabled;
}

std::optional<std::pair<std::string, std::string>> parse_remote_pattern(std::string_view text) {
  const std::string t = trimmed(text);
  std::string_view rest = t;
  std::string host, path;
  if (rest.starts_with("git@")) {
    rest.remove_prefix(4);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    path = rest.substr(colon + 1);
  } else {
    const size_t scheme = rest.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(scheme + 3);
    if (size_t at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  host = ascii_lower(trimmed(host));
  if (host.empty()) return std::nullopt;
  std::string owner;
  std::string_view p = path;
  while (!p.empty()) {
    const size_t slash = p.find('/');
    std::string_view piece = p.substr(0, slash);
    if (!piece.empty()) {
      owner = trimmed(piece);
      break;
    }
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  if (owner.empty() || owner.find_first_of("*?") != std::string::npos) return std::nullopt;
  return std::pair{host, owner};
}

Result<IdentityMigrationReport> migrate_v1_at(const layout::DataDir& data) {
  return with_store_lock([&]() -> Result<IdentityMigrationReport> {
    GitIdentitiesDoc doc = load_doc_at(data);
    if (doc.migration_v1_done) return IdentityMigrationReport{};
    // Identities added after a run whose write failed stay, ahead of the migrated ones.
    const std::vector<GitIdentity> kept = doc.identities;
    std::vector<GitIdentity> list;
    IdentityMigrationReport report;
    const std::string stamp = now_stamp();

    for (const LegacyRule& rule : read_legacy_rules_at(data)) {
      GitIdentity identity;
      identity.id = rule.id;
      identity.label = trimmed(rule.label).empty() ? rule.id : rule.label;
      identity.name = rule.name;
      identity.email = rule.email;
      if (auto pattern = parse_remote_pattern(rule.remote_pattern)) identity.username = pattern->second;
      migrate_push(list, kept, std::move(identity), report, true, stamp);
    }
    for (const ForgeAccount& account : load_forge_accounts_doc_at(data).accounts) {
      GitIdentity identity;
      identity.id = account.id;
      identity.label = account.username + " (" + account.forge + ")";
      identity.name = account.authoring_name;
      identity.email = account.authoring_email;
      identity.username = account.username;
      identity.host = account.host ? account.host : default_host(account.forge);
      identity.ssh_alias = account.ssh_alias;
      identity.ssh_key_path = account.ssh_key_path;
      migrate_push(list, kept, std::move(identity), report, false, stamp);
    }

    std::optional<std::string> old_config;
    if (Result<std::string> text = fsio::read_file(git_folder(data) / "config"); text && utils::is_valid_utf8(*text))
      old_config = std::move(*text);
    const git_identity::ParsedGitIdentity parsed =
        old_config ? git_identity::parse_git_identity(*old_config) : git_identity::ParsedGitIdentity{};
    if (parsed.name && parsed.email && *parsed.name != kPlaceholderName && *parsed.email != kPlaceholderEmail) {
      GitIdentity* match = nullptr;
      for (GitIdentity& identity : list)
        if (identity.name == *parsed.name && identity.email == *parsed.email) {
          match = &identity;
          break;
        }
      if (match) {
        match->active = true;
        report.default_activated = true;
      } else {
        std::vector<GitIdentity> all = kept;
        all.insert(all.end(), list.begin(), list.end());
        GitIdentity fallback;
        fallback.id = disambiguated_id(all, "default");
        fallback.label = "Default";
        fallback.name = *parsed.name;
        fallback.email = *parsed.email;
        fallback.active = true;
        if (validate_identity(fallback)) {
          list.push_back(std::move(fallback));
          report.default_activated = true;
          report.default_created = true;
        }
      }
    }
    if (!read_default_enabled_at(data)) {
      for (GitIdentity& identity : list) identity.active = false;
      report.default_activated = false;
      report.default_created = false;
    }
    // An identity already active in the store keeps that place only when the run activated none.
    bool run_activated = false;
    for (const GitIdentity& identity : list) run_activated = run_activated || identity.active;
    doc.identities = kept;
    if (run_activated)
      for (GitIdentity& identity : doc.identities) identity.active = false;
    doc.identities.insert(doc.identities.end(), list.begin(), list.end());
    doc.version = 1;
    doc.migration_v1_done = true;
    if (Status st = save_doc_at(data, doc); !st) return fail(st.error());
    return report;
  });
}

}  // namespace quillmere::git_identities
