/*
 * Registers the page's commands for git credentials, forge tokens, releases and the vault move,
 * and does the work of viewing, adding and verifying a credential. Adding and verifying share one
 * path: the token goes to or comes from the credential store, introspect_with_cache asks about it,
 * and note_outcome writes a confirmed answer to the display cache that credentials_view reads. The
 * store and that cache are loaded separately, so the view can list credentials when the cache
 * gives nothing. Handlers that add a credential or move tokens regenerate the git identities, and
 * only after the change has succeeded.
 */
#include "forge_release/commands.h"

#include <exception>

#include <fmt/format.h>

#include "app/command_args.h"
#include "codec/nlohmann_bridge.h"
#include "forge_release/release.h"
#include "forge_release/tokens.h"
#include "forge_release/vault_move.h"
#include "git_credentials_store/credential_file.h"
#include "git_identities/managed.h"

namespace quillmere::forge_release {

namespace store = git_credentials_store;
using app::arg;
using app::opt;
using nlohmann::json;

namespace {

// Compares against fixed ASCII characters, so no locale changes the result and the bytes of a
// multi-byte UTF-8 character are never taken for space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Narrows the view from both ends and copies what is left. Text made only of whitespace comes out
// empty, which lets credentials_add reject a blank host or token with a plain empty() check.
std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Runs body at once and turns a std::exception into a failed result of the type body returns, so
// that type must be constructible from fail(). A throw of "disk full" under git_credentials_view
// reads "git_credentials_view join failed: disk full". A result that body returns itself, failed
// or not, passes through unchanged.
template <class F>
auto guarded(const char* command, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(fmt::format("{} join failed: {}", command, e.what()));
  }
}

// What was learnt about a confirmed token. An empty text means that the answer held no usable
// value for it, while verified_at is taken from the store's clock function and not from the
// answer.
struct Outcome {
  std::string account;
  std::vector<std::string> scopes;
  std::string access;
  std::string expires_at;
  std::uint64_t verified_at = 0;
};

// Returns a value only when the answer holds a boolean true under "introspected"; a missing flag,
// false or another type gives nullopt. Callers rely on this to write a display record for
// confirmed tokens alone.
std::optional<Outcome> introspect_with_cache(const std::string& forge, const std::string& host, const std::string& token) {
  json answer = introspect_token(forge, token, host);
  auto flag = answer.find("introspected");
  if (flag == answer.end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
  Outcome out;
  // Each field is read only when it is present with the expected type, so an unexpected answer
  // leaves the default instead of making get throw. Scopes of ["repo", 7] come out as just "repo".
  if (auto it = answer.find("account"); it != answer.end() && it->is_string()) out.account = it->get<std::string>();
  if (auto it = answer.find("scopes"); it != answer.end() && it->is_array())
    for (const json& s : *it)
      if (s.is_string()) out.scopes.push_back(s.get<std::string>());
  if (auto it = answer.find("access"); it != answer.end() && it->is_string()) out.access = it->get<std::string>();
  if (auto it = answer.find("expires_at"); it != answer.end() && it->is_string()) out.expires_at = it->get<std::string>();
  out.verified_at = store::now_secs_for_display();
  return out;
}

Status note_outcome(const std::string& host, const std::string& username, const Outcome& outcome) {
  Result<store::DisplayMap> loaded = store::load_display_cache();
  // A display cache that cannot be loaded counts as an empty one, so the new record is still
  // written.
  store::DisplayMap records = loaded ? std::move(*loaded) : store::DisplayMap{};
  // The entry is a reference into records, so the assignments below change the map that is then
  // saved. Scopes and the other fields are replaced, not merged, so nothing from an earlier check
  // of the same host and user lingers in them.
  store::PatDisplayEntry& entry = records[store::display_key(host, username)];
  entry.forge = store::forge_for_host(host);
  entry.account = outcome.account;
  entry.scopes = outcome.scopes;
  entry.access = outcome.access;
  entry.verified_at = outcome.verified_at;
  entry.expires_at = outcome.expires_at;
  return store::save_display_cache(records);
}

}  // namespace

// Unreadable credentials fail the whole view, but unreadable display records only leave their map
// empty, since they merely add detail to the list.
Result<store::CredentialsView> credentials_view() {
  Result<std::vector<store::MaskedCredential>> masked = store::masked_view();
  if (!masked) return fail(masked.error());
  Result<store::DisplayMap> records = store::load_display_cache();
  return store::CredentialsView{std::move(*masked), records ? std::move(*records) : store::DisplayMap{}};
}

Result<store::MaskedCredential> credentials_add(const std::string& host_in, const std::string& user_in,
                                                const std::string& token_in) {
  const std::string host = trim(host_in), username = trim(user_in), token = trim(token_in);
  // The user name may be empty; only the host and the token are required. The check runs on the
  // trimmed values, so a token of three blanks is refused before the store is touched.
  if (host.empty() || token.empty()) return fail("git credentials: the host and the token are required");
  // The credential is stored before the token is looked up, so an unconfirmed token stays in the
  // store and simply gets no new display record.
  if (Status st = store::upsert(host, username, token); !st) return fail(st.error());
  if (std::optional<Outcome> outcome = introspect_with_cache(store::forge_for_host(host), host, token))
    if (Status st = note_outcome(host, username, *outcome); !st) return fail(st.error());
  // Only the masked form of the token goes back to the caller.
  return store::MaskedCredential{host, username, store::mask_credential(token)};
}

// Looks the stored token up again and refreshes its display record. Host and user name are used as
// given, without the trimming that credentials_add does, so they must match the stored text.
Result<nlohmann::ordered_json> credentials_verify(const std::string& host, const std::string& username) {
  Result<std::filesystem::path> path = store::credentials_path();
  if (!path) return fail(path.error());
  std::optional<store::CredentialLine> line = store::find_at(*path, host, username);
  if (!line) return fail(fmt::format("git credentials: no credential for {}@{}", username, host));
  std::optional<Outcome> outcome = introspect_with_cache(store::forge_for_host(host), host, line->token);
  // An unconfirmed token is a normal result, not an error, and the display record of an earlier
  // check is left as it was.
  if (!outcome) return nlohmann::ordered_json{{"verified", false}};
  if (Status st = note_outcome(host, username, *outcome); !st) return fail(st.error());
  return nlohmann::ordered_json{{"account", outcome->account}, {"scopes", outcome->scopes}, {"verified", true}};
}

// The command and argument names given here are what callers use, so renaming one breaks them. The
// inner lambdas may capture parameters by reference because guarded runs them before the handler
// returns.
void register_commands(app::CommandTable& table) {
  table.add("git_credentials_view", []() -> Result<nlohmann::ordered_json> {
    return guarded("git_credentials_view", []() -> Result<nlohmann::ordered_json> {
      Result<store::CredentialsView> view = credentials_view();
      if (!view) return fail(view.error());
      return store::to_json(*view);
    });
  });
  table.add(
      "git_credentials_add",
      [](std::string host, std::string username, std::string token) -> Result<nlohmann::ordered_json> {
        return guarded("git_credentials_add", [&]() -> Result<nlohmann::ordered_json> {
          Result<store::MaskedCredential> added = credentials_add(host, username, token);
          if (!added) return fail(added.error());
          // Runs only after a successful add, because the identities have to be rebuilt from
          // credentials that are already stored.
          git_identities::regenerate();
          return store::to_json(*added);
        });
      },
      arg<std::string>("host"), arg<std::string>("username"), arg<std::string>("token"));
  table.add(
      "git_credentials_remove",
      [](std::string host, std::string username) -> Result<bool> {
        return guarded("git_credentials_remove", [&] { return store::remove(host, username); });
      },
      arg<std::string>("host"), arg<std::string>("username"));
  table.add(
      "git_credentials_make_default",
      [](std::string host, std::string username) -> Result<bool> {
        return guarded("git_credentials_make_default", [&] { return store::make_default(host, username); });
      },
      arg<std::string>("host"), arg<std::string>("username"));
  table.add(
      "git_credentials_verify",
      [](std::string host, std::string username) -> Result<nlohmann::ordered_json> {
        return guarded("git_credentials_verify", [&] { return credentials_verify(host, username); });
      },
      arg<std::string>("host"), arg<std::string>("username"));

  table.add(
      "forge_pat_add",
      [](codec::Value value) -> Result<json> {
        // The request is parsed and checked in full first, so a malformed one fails before
        // forge_pat_add is called.
        Result<PatAddRequest> parsed = pat_add_request_from(codec::to_plain_json(value));
        if (!parsed) return fail(parsed.error());
        Result<json> added = forge_pat_add(*parsed);
        if (added) git_identities::regenerate();
        return added;
      },
      arg<codec::Value>("req"));
  table.add("forge_pat_list", [](std::string forge) { return forge_pat_list(forge); }, arg<std::string>("forge"));
  table.add(
      "forge_pat_star", [](std::string forge, std::string name) { return forge_pat_star(forge, name); },
      arg<std::string>("forge"), arg<std::string>("name"));
  table.add(
      "forge_pat_remove", [](std::string forge, std::string name) { return forge_pat_remove(forge, name); },
      arg<std::string>("forge"), arg<std::string>("name"));
  table.add(
      "forge_pat_introspect",
      [](codec::Value value) -> Result<json> {
        const json req = codec::to_plain_json(value);
        if (!req.is_object() && !req.is_array()) return fail("invalid type: expected an object");
        // Finds a field by key in an object or by position in an array, so {"forge": "github",
        // "token": "t"} and ["github", "t"] are equal. The pointer leads into req and is valid
        // only while req lives; null means that the field is absent.
        auto field = [&](const char* key, size_t index) -> const json* {
          if (req.is_array()) return index < req.size() ? &req[index] : nullptr;
          auto it = req.find(key);
          return it == req.end() ? nullptr : &*it;
        };
        const json* forge = field("forge", 0);
        const json* token = field("token", 1);
        const json* host = field("host", 2);
        if (forge == nullptr) return fail("missing field `forge`");
        if (token == nullptr) return fail("missing field `token`");
        if (!forge->is_string() || !token->is_string()) return fail("invalid type: expected a string");
        std::optional<std::string> at;
        // A host that is null or not a string is treated as not given, unlike forge and token,
        // whose wrong type is an error.
        if (host != nullptr && host->is_string()) at = host->get<std::string>();
        return forge_pat_introspect(forge->get<std::string>(), token->get<std::string>(), at);
      },
      arg<codec::Value>("req"));
  table.add("forge_token_status", [] { return forge_token_status(); });

  table.add(
      "forge_create_release",
      [](codec::Value value) -> Result<json> {
        // Exceptions are caught here instead of through guarded because this command reports them
        // with its own prefix.
        try {
          Result<ReleaseRequest> parsed = release_request_from(codec::to_plain_json(value));
          if (!parsed) return fail(parsed.error());
          auto url = create_release(*parsed);
          // The structured ForgeError is reduced to its user text here; past this point the caller
          // can no longer tell the kinds apart.
          if (!url) return fail(url.error().message());
          return json{{"release_url", *url}};
        } catch (const std::exception& e) {
          return fail(fmt::format("Task panicked: {}", e.what()));
        }
      },
      arg<codec::Value>("req"));

  // The move of the vault's forge tokens into the plain credential file: shown, and run only once
  // the user agrees.
  table.add("forge_vault_tokens_status", [] {
    return guarded("forge_vault_tokens_status", [] { return vault_tokens_status(); });
  });
  table.add("forge_vault_tokens_move", [] {
    return guarded("forge_vault_tokens_move", []() -> Result<json> {
      Result<json> moved = vault_tokens_move();
      if (moved) git_identities::regenerate();
      return moved;
    });
  });
}

}  // namespace quillmere::forge_release
