/*
 * Moves tokens from named vault secrets into the credential file and tells which ones are still
 * waiting. candidates_of turns one kind's metadata and secrets into candidates, and both the move
 * and the pending list are built on it, so they agree on what counts as a token. Two marker files
 * in the data folder carry the state between runs: one notes the agreement, the other a completed
 * run. The functions ending in _at take the data folder and vault access as arguments, and the
 * entry points at the bottom bind them to the real ones.
 */
#include "forge_release/vault_move.h"

#include <fmt/format.h>

#include "app/log.h"
#include "crypto/secret_commands.h"
#include "forge_release/forge_http.h"
#include "fsio/file_io.h"
#include "git_credentials_store/credential_file.h"
#include "git_credentials_store/display_records.h"
#include "layout/data_folders.h"

namespace quillmere::forge_release {

namespace fs = std::filesystem;
namespace store = git_credentials_store;
using nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::forge_release";

// A fixed ASCII set, so the result depends neither on the locale nor on the sign of char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Text made only of whitespace becomes empty, which candidates_of treats like an absent secret.
std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Display details of one token as the vault's metadata gives them; a field the metadata leaves out
// stays empty or 0.
struct LegacyPatMeta {
  std::string name, access;
  std::vector<std::string> scopes;
  std::string account;
  std::uint64_t created_at = 0, last_used_at = 0;
};

// Decodes one metadata entry in either of two shapes: an object looked up by key, or an array read
// by position. A value of the wrong type refuses the whole entry, while an absent field is
// allowed.
std::optional<LegacyPatMeta> meta_from(const json& v) {
  static constexpr const char* kKeys[] = {"name", "access", "scopes", "account", "created_at", "last_used_at"};
  LegacyPatMeta m;
  // The index is the position in kKeys, so the cases and that list must keep the same order; the
  // default case is index 5, last_used_at.
  auto member = [&](size_t i, const json& x) -> bool {
    switch (i) {
      case 0: if (!x.is_string()) return false; m.name = x.get<std::string>(); return true;
      case 1: if (!x.is_string()) return false; m.access = x.get<std::string>(); return true;
      case 2:
        if (!x.is_array()) return false;
        for (const json& s : x) {
          if (!s.is_string()) return false;
          m.scopes.push_back(s.get<std::string>());
        }
        return true;
      case 3: if (!x.is_string()) return false; m.account = x.get<std::string>(); return true;
      // The JSON parser stores a non-negative integer as unsigned, so 12 passes while -1, 1.5 and
      // null make the entry invalid.
      case 4: if (!x.is_number_unsigned()) return false; m.created_at = x.get<std::uint64_t>(); return true;
      default: if (!x.is_number_unsigned()) return false; m.last_used_at = x.get<std::uint64_t>(); return true;
    }
  };
  if (v.is_object()) {
    for (size_t i = 0; i < std::size(kKeys); ++i)
      if (auto it = v.find(kKeys[i]); it != v.end() && !member(i, *it)) return std::nullopt;
    return m;
  }
  // A short array fills the leading fields: ["work", "rw"] sets name and access and leaves the
  // other four at their defaults. More than six elements are refused.
  if (v.is_array() && v.size() <= std::size(kKeys)) {
    for (size_t i = 0; i < v.size(); ++i)
      if (!member(i, v[i])) return std::nullopt;
    return m;
  }
  return std::nullopt;
}

// Missing text, invalid JSON, a value that is no array and a list with one bad entry all give an
// empty list, and candidates_of then looks for the single secret instead.
std::vector<LegacyPatMeta> meta_list(const std::optional<std::string>& text) {
  if (!text) return {};
  // With exceptions turned off, a parse error yields a discarded value, which fails the array test
  // below.
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_array()) return {};
  std::vector<LegacyPatMeta> out;
  for (const json& e : doc) {
    std::optional<LegacyPatMeta> m = meta_from(e);
    if (!m) return {};
    out.push_back(std::move(*m));
  }
  return out;
}

struct Candidate {
  LegacyPatMeta meta;
  std::string token;
  // Vault names to delete once the token's record has been saved.
  std::vector<std::string> secret_names;
};

// The candidates of one kind (tokens the vault holds), and the named ones it lacks.
Result<std::vector<Candidate>> candidates_of(const std::string& kind, const ReadSecret& read,
                                             std::vector<std::string>& skipped) {
  Result<std::optional<std::string>> meta_text = read(legacy_meta_key(kind));
  if (!meta_text) return fail(meta_text.error());
  std::vector<LegacyPatMeta> metas = meta_list(*meta_text);
  std::vector<Candidate> out;
  if (metas.empty()) {
    Result<std::optional<std::string>> single = read(legacy_single_key(kind));
    if (!single) return fail(single.error());
    // A lone secret has no metadata, so it is given the name "default" and an empty account.
    if (*single && !trim(**single).empty())
      out.push_back({LegacyPatMeta{.name = "default"}, trim(**single), {legacy_single_key(kind)}});
    return out;
  }
  for (LegacyPatMeta& m : metas) {
    // Built while m.name is still intact, because m is moved into the candidate further down.
    const std::string key = legacy_secret_key(kind, m.name);
    Result<std::optional<std::string>> secret = read(key);
    if (!secret) return fail(secret.error());
    // An absent secret does not stop the run: it is noted as skipped and the other tokens still
    // move. A read error, by contrast, ends the run.
    if (!*secret || trim(**secret).empty()) {
      skipped.push_back(fmt::format("{}:{}: the secret is absent", kind, m.name));
      continue;
    }
    out.push_back({std::move(m), trim(**secret), {key}});
  }
  return out;
}

Result<layout::DataDir> data_or_fail() { return store::data_base(); }

ReadSecret vault_read() {
  return [](const std::string& name) { return crypto::get_secret_sync(name); };
}

// The bool inside a successful result is dropped, so only an error counts as a failed deletion.
DeleteSecret vault_delete() {
  return [](const std::string& name) -> Status {
    Result<bool> done = crypto::delete_secret_sync(name);
    if (!done) return fail(done.error());
    return {};
  };
}

}  // namespace

std::string legacy_meta_key(std::string_view kind) { return fmt::format("forge_pat_meta:{}", kind); }
// Kind "k" and name "work" give "forge_token:k:work"; the single secret of the same kind is
// "forge_token:k".
std::string legacy_secret_key(std::string_view kind, std::string_view name) {
  return fmt::format("forge_token:{}:{}", kind, name);
}
std::string legacy_single_key(std::string_view kind) { return fmt::format("forge_token:{}", kind); }

fs::path migration_done_marker(const layout::DataDir& data) { return data / "git" / "pat_migration_done"; }
fs::path migration_agreed_marker(const layout::DataDir& data) { return data / "git" / "pat_migration_agreed"; }

Result<PatMigrationReport> migrate_vault_pats_at(const fs::path& credentials, const layout::DataDir& data,
                                                 const ReadSecret& read, const DeleteSecret& remove) {
  PatMigrationReport report;
  std::error_code ec;
  // A marker that cannot be examined counts as absent, because exists returns false on an error.
  if (fs::exists(migration_done_marker(data), ec)) return report;
  store::DisplayMap records = store::load_display_cache_at(data);
  // Deletions are only collected in the loop. If the first kind yields two tokens and reading the
  // second kind fails, the two records are saved, nothing is deleted and no marker is written.
  std::vector<std::string> done_kinds, to_delete;
  // Whatever moved before an error keeps its record, and its secret stays in the vault.
  auto stop = [&](std::string error) -> Result<PatMigrationReport> {
    (void)store::save_display_cache_at(data, records);
    // Reports the error that ended the run, even if saving the records failed as well.
    return fail(std::move(error));
  };
  for (const std::string& kind : supported_forges()) {
    Result<std::vector<Candidate>> found = candidates_of(kind, read, report.skipped);
    if (!found) return stop(found.error());
    // Such a kind stays out of done_kinds, so its metadata remains in the vault even when its
    // tokens were skipped.
    if (found->empty()) continue;
    const std::string host = store::host_for_forge(kind);
    for (Candidate& c : *found) {
      const std::string account = trim(c.meta.account);
      if (Status st = store::upsert_at(credentials, host, account, c.token); !st) return stop(st.error());
      records[store::display_key(host, account)] =
          store::PatDisplayEntry{.forge = kind, .name = c.meta.name, .account = account, .access = c.meta.access,
                                 .scopes = c.meta.scopes, .created_at = c.meta.created_at,
                                 .last_used_at = c.meta.last_used_at};
      to_delete.insert(to_delete.end(), c.secret_names.begin(), c.secret_names.end());
      ++report.migrated;
    }
    done_kinds.push_back(kind);
  }
  // This must succeed before the first deletion, since the metadata removed below is the source of
  // these records.
  if (Status st = store::save_display_cache_at(data, records); !st) return fail(st.error());
  // Failed deletions do not fail the run, because the token and its record are already in their
  // new places.
  for (const std::string& name : to_delete) (void)remove(name);
  for (const std::string& kind : done_kinds) (void)remove(legacy_meta_key(kind));
  if (std::error_code mk = fsio::create_private_dirs(data / "git"))
    return fail(fmt::format("git credentials: mkdir failed: {}", mk.message()));
  // Written last, and also when no token was found, so that later runs return at the first check.
  if (Status st = fsio::atomic_replace(migration_done_marker(data), "migrated"); !st)
    return fail(fmt::format("git credentials: write failed: {}", st.error()));
  return report;
}

Result<json> vault_tokens_pending_at(const layout::DataDir& data, const ReadSecret& read) {
  json pending = json::array();
  std::error_code ec;
  if (fs::exists(migration_done_marker(data), ec)) return pending;
  for (const std::string& kind : supported_forges()) {
    // Needed by candidates_of but not reported: a named token without a secret is simply not
    // listed as pending.
    std::vector<std::string> skipped;
    Result<std::vector<Candidate>> found = candidates_of(kind, read, skipped);
    if (!found) return fail(found.error());
    for (const Candidate& c : *found) pending.push_back({{"forge", kind}, {"name", c.meta.name}});
  }
  return pending;
}

void migrate_vault_pats() {
  Result<layout::DataDir> data = data_or_fail();
  if (!data) return;
  Result<fs::path> credentials = store::credentials_path();
  if (!credentials) return;
  std::error_code ec;
  if (!fs::exists(migration_agreed_marker(*data), ec)) return;
  Result<PatMigrationReport> report = migrate_vault_pats_at(*credentials, *data, vault_read(), vault_delete());
  if (!report) {
    app::log_warn(kLogTarget, "[SPEC_528-B] the vault PAT migration failed (retried at the next boot): {}",
                  report.error());
    return;
  }
  // Also the outcome of each start after a completed run, so those starts log nothing.
  if (report->migrated == 0) return;
  app::log_info(kLogTarget, "[SPEC_528-B] the vault PATs moved to ~/.git-credentials: {} credential(s), {} skipped",
                report->migrated, report->skipped.size());
  for (const std::string& s : report->skipped) app::log_warn(kLogTarget, "[SPEC_528-B] migration skipped: {}", s);
}

Result<json> vault_tokens_status() {
  Result<layout::DataDir> data = data_or_fail();
  if (!data) return fail(data.error());
  std::error_code ec;
  const bool done = fs::exists(migration_done_marker(*data), ec);
  const bool agreed = fs::exists(migration_agreed_marker(*data), ec);
  Result<json> pending = vault_tokens_pending_at(*data, vault_read());
  if (!pending) return fail(pending.error());
  return json{{"agreed", agreed}, {"done", done}, {"pending", std::move(*pending)}};
}

Result<json> vault_tokens_move() {
  Result<layout::DataDir> data = data_or_fail();
  if (!data) return fail(data.error());
  Result<fs::path> credentials = store::credentials_path();
  if (!credentials) return fail(credentials.error());
  if (std::error_code mk = fsio::create_private_dirs(*data / "git"))
    return fail(fmt::format("git credentials: mkdir failed: {}", mk.message()));
  // The agreement is stored before the move, so if the move fails, migrate_vault_pats finds it at
  // the next start and tries again.
  if (Status st = fsio::atomic_replace(migration_agreed_marker(*data), "agreed"); !st)
    return fail(fmt::format("git credentials: write failed: {}", st.error()));
  Result<PatMigrationReport> report = migrate_vault_pats_at(*credentials, *data, vault_read(), vault_delete());
  if (!report) return fail(report.error());
  return json{{"migrated", report->migrated}, {"skipped", report->skipped}};
}

}  // namespace quillmere::forge_release
