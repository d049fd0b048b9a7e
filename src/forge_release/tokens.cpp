/*
 * Adds, lists, checks and chooses forge access tokens held in two stores: credential lines, which
 * carry the secret, and display records, which carry the name, scopes and dates. The two are
 * joined by the display key built from host and username. Adding a token writes the credential
 * line and then the record, while starring and removing start from a name, find its record and use
 * that record's key to reach the line. The list and both status views build their rows in
 * forge_pat_rows. For a release, read_forge_token picks a line by host and stamps its record, and
 * introspection asks the forge itself without touching either store.
 */
#include "forge_release/tokens.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "forge_release/forge_http.h"
#include "git_identities/store.h"

namespace quillmere::forge_release {

namespace fs = std::filesystem;
namespace store = git_credentials_store;
using nlohmann::json;

namespace {

// Compares plain characters, so the result does not depend on the locale and bytes above 127,
// which may be negative as char, are handled like any other non-space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Gives an owned copy; text made up wholly of whitespace becomes the empty string, which callers
// test for as "nothing given".
std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Changes ASCII letters only, leaving the bytes of UTF-8 characters intact.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string unsupported(std::string_view kind) { return fmt::format("unsupported forge: {}", kind); }

// A host that is present but blank counts as absent, so callers fall back to the kind's default
// instead of using an empty host.
std::optional<std::string> given_host(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  std::string h = trim(*host);
  if (h.empty()) return std::nullopt;
  return h;
}

// Reduces a scope list to one word by substring, ignoring case: "public_repo" contains "repo" and
// gives "write". One match is enough, and an empty list gives "read".
std::string access_of(const std::vector<std::string>& scopes) {
  for (const std::string& s : scopes) {
    const std::string l = lower(s);
    if (l.find("write") != std::string::npos || l.find("api") != std::string::npos ||
        l.find("repo") != std::string::npos)
      return "write";
  }
  return "read";
}

// The record and key of the first token (in key order) of that kind and exact name.
std::optional<std::pair<std::string, std::string>> find_named(const store::DisplayMap& records, std::string_view kind,
                                                              std::string_view name) {
  // The name is matched exactly, without trimming or case folding.
  for (const auto& [key, entry] : records) {
    if (entry.forge != kind || entry.name != name) continue;
    // Splits at the first bar, so a later one stays in the username: "h|a|b" gives host "h" and
    // username "a|b". A key with no bar is taken whole as the host, with an empty username.
    const size_t bar = key.find('|');
    if (bar == std::string::npos) return std::pair{key, std::string()};
    return std::pair{key.substr(0, bar), key.substr(bar + 1)};
  }
  return std::nullopt;
}

// A failed load looks the same as having no records, so a listing can still be built from the
// credential lines alone.
store::DisplayMap records_or_none() {
  Result<store::DisplayMap> records = store::load_display_cache();
  return records ? std::move(*records) : store::DisplayMap{};
}

}  // namespace

std::uint64_t now_secs() { return store::now_secs_for_display(); }

// Every failure, from an unknown kind to an unreadable answer, gives the same refused object, so
// callers test `introspected` and get no reason.
json introspect_token(std::string_view kind, std::string_view token, const std::optional<std::string>& host) {
  const json refused = {{"introspected", false}};
  // For github the caller's host is ignored. Other kinds use the given host first and their public
  // one second; with neither, the check stops before any request is made.
  std::optional<std::string> at = kind == "github" ? default_host(kind) : given_host(host);
  if (!at) at = default_host(kind);
  if (!at || !is_supported_forge(kind)) return refused;
  std::string url, scheme = "token";
  if (kind == "github") url = https_url(*at, "/user");
  else if (kind == "gitlab") url = https_url(*at, "/api/v4/personal_access_tokens/self"), scheme = "Bearer";
  else url = https_url(*at, "/api/v1/user");
  // The assignment to `headers` replaces the whole list, so any header the request must carry has
  // to be named in it.
  http_client::Request request = forge_request("GET", url, {std::string(token)});
  request.headers = {{"Authorization", fmt::format("{} {}", scheme, token)}, {"User-Agent", std::string(kUserAgent)}};
  http_client::Outcome<http_client::Response> answer = http_client::perform(request);
  if (!answer || answer->status >= 400) return refused;
  std::vector<std::string> scopes;
  if (kind == "github") {
    // The header is a comma-separated list: "repo, read:org" yields "repo" and "read:org", and
    // empty pieces are dropped. On the last piece `comma` is npos, so substr takes all that
    // remains before the loop ends.
    if (std::optional<std::string_view> header = answer->header("x-oauth-scopes")) {
      std::string_view rest = *header;
      while (true) {
        const size_t comma = rest.find(',');
        std::string piece = trim(rest.substr(0, comma));
        if (!piece.empty()) scopes.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    }
  }
  // Parsing with exceptions turned off marks bad JSON as discarded, which keeps a malformed answer
  // from throwing out of this function.
  json body = json::parse(answer->body, nullptr, false);
  if (body.is_discarded()) return refused;
  std::string account;
  // `login` wins when present, otherwise `username` is tried. If the chosen field is missing or
  // not a string, the account stays empty and the token still counts as introspected.
  if (body.is_object()) {
    auto pick = body.contains("login") ? body.find("login") : body.find("username");
    if (pick != body.end() && pick->is_string()) account = pick->get<std::string>();
  }
  std::string expires;
  if (kind == "github") {
    if (auto header = answer->header("github-authentication-token-expiration")) expires = trim(*header);
  }
  // GitLab reports scopes and expiry in the body rather than in headers. Entries that are not
  // strings are skipped, and a null `expires_at` leaves the expiry unset.
  if (kind == "gitlab" && body.is_object()) {
    if (auto it = body.find("scopes"); it != body.end() && it->is_array())
      for (const json& s : *it)
        if (s.is_string()) scopes.push_back(s.get<std::string>());
    if (auto it = body.find("expires_at"); it != body.end() && it->is_string()) expires = it->get<std::string>();
  }
  // Scopes are collected for github and gitlab only; for the other kinds the list is empty and
  // `access` is therefore "read".
  json out = {{"introspected", true}, {"account", account}, {"scopes", scopes}, {"access", access_of(scopes)}};
  if (!expires.empty()) out["expires_at"] = expires;
  return out;
}

// Checks the trimmed name, so surrounding whitespace, including a trailing newline, neither fails
// nor counts. The limit is measured in bytes, so a name with non-ASCII letters reaches 64 sooner.
Status validate_pat_name(std::string_view name) {
  const std::string t = trim(name);
  if (t.empty()) return fail("the PAT name is empty: refuse");
  if (t.size() > 64) return fail("the PAT name is too long (64 chars max)");
  if (t.find(':') != std::string::npos || t.find('\n') != std::string::npos)
    return fail("the PAT name must not contain ':' or newlines");
  return {};
}

// The wording tells a person how to replace a token; a kind without a branch of its own gets the
// general text at the end.
std::string scope_renewal_guidance(std::string_view kind) {
  if (kind == "codeberg")
    return "Codeberg tokens cannot be edited after creation \u2014 generate a NEW PAT with repository Read & Write "
           "(Codeberg \u2192 Settings \u2192 Applications \u2192 Access tokens), paste it in the release card's token "
           "field, and retry the publish.";
  if (kind == "forgejo" || kind == "gitea")
    return "Forgejo tokens cannot be edited after creation \u2014 generate a NEW PAT with repository Read & Write (the "
           "forge \u2192 Settings \u2192 Applications), paste it in the release card's token field, and retry the "
           "publish.";
  if (kind == "github")
    return "GitHub tokens cannot be edited after creation \u2014 generate a NEW PAT with repository write access "
           "(GitHub \u2192 Settings \u2192 Developer settings \u2192 Personal access tokens), paste it in the release "
           "card's token field, and retry the publish.";
  if (kind == "gitlab")
    return "GitLab tokens cannot be edited after creation \u2014 generate a NEW PAT with the api scope (GitLab \u2192 "
           "Preferences \u2192 Access tokens), paste it in the release card's token field, and retry the publish.";
  return "Forge tokens cannot be edited after creation \u2014 generate a NEW PAT with repository write access, paste "
         "it in the release card's token field, and retry the publish.";
}

// Fails rather than guessing when there is neither a given host nor a public one, because the host
// decides where the token is filed and later looked up.
Result<std::string> token_host(std::string_view kind, const std::optional<std::string>& host) {
  if (std::optional<std::string> h = given_host(host)) return *h;
  if (std::optional<std::string> d = default_host(kind)) return *d;
  return fail(fmt::format("{} tokens are filed under their instance's host: give the host of the instance", kind));
}

Result<PatAddRequest> pat_add_request_from(const json& value) {
  // The order matters three times: it is the position in the array form, the case number in
  // `member`, and the first three entries are the required fields. Reordering or inserting a key
  // means changing all of these together.
  static constexpr const char* kKeys[] = {"forge", "name", "token", "scopes", "access", "account", "host", "expires_at"};
  PatAddRequest req;
  auto text = [](const json& v, std::string& out, const char* key) -> Status {
    if (!v.is_string()) return fail(fmt::format("invalid type for `{}`: expected a string", key));
    out = v.get<std::string>();
    return {};
  };
  auto member = [&](size_t i, const json& v) -> Status {
    switch (i) {
      case 0: return text(v, req.forge, kKeys[i]);
      case 1: return text(v, req.name, kKeys[i]);
      case 2: return text(v, req.token, kKeys[i]);
      case 3:
        if (!v.is_array()) return fail("invalid type for `scopes`: expected a list of strings");
        for (const json& s : v) {
          if (!s.is_string()) return fail("invalid type for `scopes`: expected a list of strings");
          req.scopes.push_back(s.get<std::string>());
        }
        return {};
      case 4: return text(v, req.access, kKeys[i]);
      case 5: return text(v, req.account, kKeys[i]);
      // Null is accepted for `host` alone and means none; for the other fields it is a type error.
      // The optional must be engaged first, since `text` writes into the string inside it.
      case 6:
        if (v.is_null()) return {};
        req.host.emplace();
        return text(v, *req.host, kKeys[i]);
      default: return text(v, req.expires_at, kKeys[i]);
    }
  };
  if (value.is_array()) {
    // The size is the index of the first absent field: an array of two values has forge and name,
    // so the error names kKeys[2], `token`. Values past the eighth are ignored.
    if (value.size() < 3) return fail(fmt::format("missing field `{}`", kKeys[value.size()]));
    for (size_t i = 0; i < value.size() && i < std::size(kKeys); ++i)
      if (Status st = member(i, value[i]); !st) return fail(st.error());
    return req;
  }
  if (!value.is_object()) return fail("invalid type: expected an object");
  // Keys are looked up by name, so unknown ones in the object pass unnoticed and absent optional
  // ones keep their defaults.
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    auto it = value.find(kKeys[i]);
    if (it == value.end()) {
      if (i < 3) return fail(fmt::format("missing field `{}`", kKeys[i]));
      continue;
    }
    if (Status st = member(i, *it); !st) return fail(st.error());
  }
  return req;
}

// All checks on the request come before the first write, so a refused one changes neither store.
Result<json> forge_pat_add(const PatAddRequest& req) {
  if (!is_supported_forge(req.forge)) return fail(unsupported(req.forge));
  if (Status st = validate_pat_name(req.name); !st) return fail(st.error());
  const std::string token = trim(req.token);
  if (token.empty()) return fail("the token is empty: refuse");
  Result<std::string> host = token_host(req.forge, req.host);
  if (!host) return fail(host.error());
  const std::string name = trim(req.name), account = trim(req.account);
  // The credential line is written before the record. If saving the record then fails, an error is
  // returned although the line has already been stored.
  if (Status st = store::upsert(*host, account, token); !st) return fail(st.error());
  store::DisplayMap records = records_or_none();
  // The new token is the default when the line chosen for its host has the same username. A failed
  // lookup here is reported as not default, not as an error, since the token is already stored.
  Result<std::optional<store::CredentialLine>> first = store::default_for_host(*host);
  const bool is_default = first && *first && (*first)->username == account;
  store::PatDisplayEntry entry{.forge = req.forge, .name = name, .account = account, .access = req.access,
                               .scopes = req.scopes, .created_at = now_secs(), .expires_at = trim(req.expires_at)};
  // The key is host and account, not the name, so adding again for the same pair replaces the
  // earlier record, its name and creation time included.
  records[store::display_key(*host, account)] = std::move(entry);
  if (Status st = store::save_display_cache(records); !st) return fail(st.error());
  return json{{"ok", true}, {"is_default", is_default}};
}

json forge_pat_rows(std::string_view kind, const std::vector<store::MaskedCredential>& masked,
                    const store::DisplayMap& records) {
  const std::string own_host = store::host_for_forge(kind);
  json rows = json::array();
  // Marks the first kept row of each host as the default: rows for hosts a, a, b get true, false,
  // true. This relies on the order of `masked`, so sorting the lines beforehand would move the
  // mark.
  std::set<std::string> hosts_seen;
  for (const store::MaskedCredential& line : masked) {
    auto it = records.find(store::display_key(line.host, line.username));
    const store::PatDisplayEntry* record = it == records.end() ? nullptr : &it->second;
    // A line belongs to the kind by its host or by its record. The second test is what brings in
    // self-hosted instances, whose host alone does not tell the kind.
    const bool own = line.host == own_host || (record != nullptr && record->forge == kind);
    if (!own) continue;
    // The name falls back from a non-blank record name to the username, then to "token", so a row
    // is never nameless.
    std::string name = record != nullptr && !trim(record->name).empty() ? record->name : line.username;
    if (name.empty()) name = "token";
    // A line without a record still gets a full row, with empty text and zero times, so readers
    // can rely on these keys; `expires_at` alone is left out when unknown.
    json row = {{"name", name},
                {"account", line.username},
                {"host", line.host},
                {"access", record != nullptr ? record->access : std::string()},
                {"scopes", record != nullptr ? record->scopes : std::vector<std::string>{}},
                {"created_at", record != nullptr ? record->created_at : 0},
                {"last_used_at", record != nullptr ? record->last_used_at : 0},
                {"is_default", hosts_seen.insert(line.host).second},
                {"masked_hint", line.masked_hint}};
    if (record != nullptr && !record->expires_at.empty()) row["expires_at"] = record->expires_at;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Failing to read the credential lines is an error here, unlike in the status functions, which
// then show no tokens.
Result<json> forge_pat_list(std::string_view kind) {
  if (!is_supported_forge(kind)) return fail(unsupported(kind));
  Result<std::vector<store::MaskedCredential>> masked = store::masked_view();
  if (!masked) return fail(masked.error());
  return json{{"forge", kind}, {"pats", forge_pat_rows(kind, *masked, records_or_none())}};
}

Status forge_pat_star(std::string_view kind, std::string_view name) {
  if (!is_supported_forge(kind)) return fail(unsupported(kind));
  if (Status st = validate_pat_name(name); !st) return st;
  // One message serves two cases: no record has the name, or a record exists but the store reports
  // that no line was moved.
  const std::string not_found = fmt::format("no PAT named \"{}\" on {}", name, kind);
  std::optional<std::pair<std::string, std::string>> found = find_named(records_or_none(), kind, name);
  if (!found) return fail(not_found);
  Result<bool> moved = store::make_default(found->first, found->second);
  if (!moved) return fail(moved.error());
  if (!*moved) return fail(not_found);
  return {};
}

// False means no record has that name; an error means a check or a store operation failed.
Result<bool> forge_pat_remove(std::string_view kind, std::string_view name) {
  if (!is_supported_forge(kind)) return fail(unsupported(kind));
  if (Status st = validate_pat_name(name); !st) return fail(st.error());
  store::DisplayMap records = records_or_none();
  std::optional<std::pair<std::string, std::string>> found = find_named(records, kind, name);
  if (!found) return false;
  // `!removed` tests whether the call failed, not the bool it carries. If the store reports that
  // there was no line to remove, the record is still dropped.
  if (Result<bool> removed = store::remove(found->first, found->second); !removed) return fail(removed.error());
  std::erase_if(records, [&](const auto& item) { return item.second.forge == kind && item.second.name == name; });
  if (Status st = store::save_display_cache(records); !st) return fail(st.error());
  return true;
}

// Saves nothing. A token the forge rejects is an ordinary result with `introspected` false; errors
// are kept for an unsupported kind or an empty token.
Result<json> forge_pat_introspect(std::string_view kind, std::string_view token, const std::optional<std::string>& host) {
  if (!is_supported_forge(kind)) return fail(unsupported(kind));
  const std::string t = trim(token);
  if (t.empty()) return fail("the token is empty: refuse");
  return introspect_token(kind, t, host);
}

json forge_token_status() {
  // A kind holds a token when it has a row: a self-hosted forge's tokens are filed under their
  // instances' hosts, named by their records.
  Result<std::vector<store::MaskedCredential>> masked = store::masked_view();
  // An unreadable credential file becomes an empty list, so each kind reports `stored` as false
  // rather than the status failing.
  const std::vector<store::MaskedCredential> lines = masked ? *masked : std::vector<store::MaskedCredential>{};
  const store::DisplayMap records = records_or_none();
  json tokens = json::array();
  for (const std::string& kind : supported_forges())
    tokens.push_back({{"forge", kind}, {"stored", !forge_pat_rows(kind, lines, records).empty()}});
  return {{"tokens", std::move(tokens)}};
}

// Works only on the data passed in, without reading the stores. Each supported kind gets an entry,
// even one with no rows.
json forge_pats_status_value_from(const std::vector<store::MaskedCredential>& masked, const store::DisplayMap& records) {
  json tokens = json::array();
  for (const std::string& kind : supported_forges()) {
    json rows = forge_pat_rows(kind, masked, records);
    // Must be read before `rows` is moved into the entry on the next line, since the moved-from
    // value no longer tells whether there were any.
    const bool stored = !rows.empty();
    tokens.push_back({{"forge", kind}, {"pats", std::move(rows)}, {"stored", stored}});
  }
  return {{"locked", false}, {"tokens", std::move(tokens)}};
}

json forge_pats_status_value() {
  Result<std::vector<store::MaskedCredential>> masked = store::masked_view();
  return forge_pats_status_value_from(masked ? *masked : std::vector<store::MaskedCredential>{}, records_or_none());
}

std::expected<store::CredentialLine, ForgeError> select_forge_token_at(const fs::path& path, std::string_view kind,
                                                                     std::string_view host) {
  // For github the release host is tried only if it is recognised as a github host; otherwise the
  // search goes straight to the API host. Other kinds always look under the given host.
  const bool host_is_target = kind != "github" || git_identities::derive_forge(std::string(host)) == "github";
  if (host_is_target) {
    if (std::optional<store::CredentialLine> line = store::default_for_host_at(path, host)) return std::move(*line);
  }
  // Only github reaches a second host: its requests all go to its API host, where its tokens are
  // filed. A self-hosted forge's token is never sent to another host.
  const std::string own = store::host_for_forge(kind);
  if (kind == "github" && own != host) {
    if (std::optional<store::CredentialLine> line = store::default_for_host_at(path, own)) return std::move(*line);
  }
  // Reached when no permitted host has a line; the error carries the kind so the caller can say
  // which forge lacks a token.
  return std::unexpected(ForgeError::no_token(std::string(kind)));
}

std::expected<std::string, ForgeError> read_forge_token(std::string_view kind, std::string_view host) {
  Result<fs::path> path = store::credentials_path();
  if (!path) return std::unexpected(ForgeError::other(fmt::format("the credential store is unreachable: {}", path.error())));
  auto line = select_forge_token_at(*path, kind, host);
  if (!line) return std::unexpected(line.error());
  // Noting the use is best effort: a failed load, a missing record or a failed save does not hold
  // back the token. The time marks when the token was read for use, not whether the release
  // succeeded.
  if (Result<store::DisplayMap> records = store::load_display_cache()) {
    auto it = records->find(store::display_key(line->host, line->username));
    if (it != records->end()) {
      it->second.last_used_at = now_secs();
      (void)store::save_display_cache(*records);
    }
  }
  return std::move(line->token);
}

}  // namespace quillmere::forge_release
