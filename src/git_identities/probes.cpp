#include "git_identities/probes.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/log.h"
#include "git_identities/managed.h"
#include "git_identity/captured_run.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::git_identities {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxBody = 10'485'760;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A letter or digit of any script: ASCII ones, and every non-ASCII code point (the greetings name
// accounts in ASCII; a non-ASCII character after "Hi" is a longer word).
size_t word_char_len(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 1;
  if (c < 0x80) return 0;
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

void skip_spaces(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
}

std::string probe_host(const SshSetup& setup) {
  return setup.host_name && !setup.host_name->empty() ? *setup.host_name : setup.alias;
}

std::optional<std::string> display_name(const nlohmann::json& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return std::nullopt;
  std::string name = trimmed(v[key].get<std::string>());
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::uint64_t> numeric_id(const nlohmann::json& v) {
  if (!v.is_object() || !v.contains("id")) return std::nullopt;
  const nlohmann::json& id = v["id"];
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  if (id.is_number_integer() && id.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(id.get<std::int64_t>());
  return std::nullopt;
}

Result<fs::path> need_home() {
  std::optional<fs::path> home = machine_home();
  if (!home) return fail(std::string("HOME is not set"));
  return *home;
}

}  // namespace

nlohmann::ordered_json to_json(const ProbeAccount& account) {
  auto v = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(); };
  nlohmann::ordered_json out;
  out["username"] = v(account.username);
  out["name"] = v(account.name);
  out["email"] = v(account.email);
  return out;
}

std::optional<std::string> parse_probe_username(std::string_view text) {
  const size_t at = text.find("Hi");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + 2);
  if (!rest.empty() && word_char_len(rest, 0) > 0) return std::nullopt;
  skip_spaces(rest);
  if (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  if (rest.starts_with("there")) {
    rest.remove_prefix(5);
    skip_spaces(rest);
    if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
    skip_spaces(rest);
    if (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  }
  size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == '-' || c == '_' || c == '.') {
      ++i;
      continue;
    }
    const size_t n = word_char_len(rest, i);
    if (n == 0) break;
    i += n;
  }
  if (i == 0) return std::nullopt;
  return std::string(rest.substr(0, i));
}

Result<std::optional<std::string>> dial_ssh_username(const SshSetup& setup) {
  if (!setup.identity_file || setup.identity_file->empty()) return std::optional<std::string>();
  const std::string login = setup.user.empty() ? "git" : setup.user;
  // The alias is dialled, not its HostName: ssh then applies the rest of the user's Host block
  // (a Port such as 443, a ProxyJump), while the key and login given here take precedence.
  auto run = git_identity::run_captured(
      "ssh", {"-T", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "ConnectTimeout=6", "-i",
              *setup.identity_file, "-l", login, setup.alias});
  if (!run) return fail(fmt::format("ssh probe failed to spawn: {}", run.error()));
  return parse_probe_username(run->out + run->err);
}

std::optional<std::string> forge_account_api_url(std::string_view family, std::string_view host, std::string_view user) {
  std::string h = trimmed(host);
  while (!h.empty() && h.back() == '/') h.pop_back();
  h = ascii_lower(h);
  if (h.empty()) return std::nullopt;
  if (family == "github") return fmt::format("https://{}/users/{}", kGithubApiHost, user);
  if (family == "gitlab") return fmt::format("https://{}/api/v4/users?username={}", h, user);
  if (family == "codeberg" || family == "gitea" || family == "forgejo")
    return fmt::format("https://{}/api/v1/users/{}", h, user);
  return std::nullopt;
}

Result<std::string> fetch_url_blocking(const std::string& url) {
  http_client::Request request;
  request.url = url;
  request.headers = {{"User-Agent", "Quillmere"}, {"Accept", "application/json"}};
  request.connect_timeout = std::chrono::seconds(6);
  request.total_timeout = std::chrono::seconds(6);
  request.idle_timeout = std::chrono::seconds(6);
  request.max_body_bytes = kMaxBody;
  auto response = http_client::perform(request);
  if (!response) {
    if (response.error().kind == http_client::Error::Kind::kTooLarge)
      return fail(fmt::format("forge api body read failed: {}", response.error().message));
    return fail(fmt::format("forge api call failed: {}", response.error().message));
  }
  if (response->status >= 400) return fail(fmt::format("forge api call failed: HTTP status {}", response->status));
  if (!utils::is_valid_utf8(response->body)) return fail(std::string("forge api body read failed: the body is not UTF-8"));
  return std::move(response->body);
}

std::pair<std::optional<std::string>, std::optional<std::uint64_t>> parse_forge_account_body(std::string_view family,
                                                                                             std::string_view body) {
  nlohmann::json v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded()) return {};
  if (family == "github") return {display_name(v, "name"), numeric_id(v)};
  if (family == "gitlab") {
    if (!v.is_array() || v.empty()) return {};
    return {display_name(v[0], "name"), numeric_id(v[0])};
  }
  return {display_name(v, "full_name"), numeric_id(v)};
}

std::pair<std::optional<std::string>, std::optional<std::uint64_t>> account_details_via(std::string_view family,
                                                                                        std::string_view host,
                                                                                        std::string_view user,
                                                                                        const FetchFn& fetch) {
  std::optional<std::string> url = forge_account_api_url(family, host, user);
  if (!url) return {};
  Result<std::string> body = fetch(*url);
  if (!body) return {};
  return parse_forge_account_body(family, *body);
}

Result<ProbeAccount> probe_account_blocking_at_with(const fs::path& home, std::string_view alias, const DialFn& dial,
                                                    const FetchFn& fetch) {
  Result<SshSetup> setup = resolve_ssh_setup_at(home, alias);
  if (!setup) return fail(setup.error());
  Result<std::optional<std::string>> user = dial(*setup);
  if (!user) return fail(user.error());
  if (!*user) return ProbeAccount{};
  const std::string host = probe_host(*setup);
  std::optional<std::string> family = known_forge_family(host);
  if (!family) return ProbeAccount{**user, std::nullopt, std::nullopt};
  auto [name, id] = account_details_via(*family, host, **user, fetch);
  ProbeAccount account;
  account.username = **user;
  account.name = name && !trimmed(*name).empty() ? *name : **user;
  account.email = noreply_for(*family, **user, host, id);
  return account;
}

Result<ProbeAccount> probe_account_blocking_at(const fs::path& home, std::string_view alias) {
  return probe_account_blocking_at_with(home, alias, &dial_ssh_username, &fetch_url_blocking);
}

Result<ProbeAccount> probe_account_blocking(std::string_view alias) {
  Result<fs::path> home = need_home();
  if (!home) return fail(home.error());
  return probe_account_blocking_at(*home, alias);
}

Result<std::optional<std::string>> probe_username_blocking_at(const fs::path& home, std::string_view alias) {
  Result<SshSetup> setup = resolve_ssh_setup_at(home, alias);
  if (!setup) return fail(setup.error());
  return dial_ssh_username(*setup);
}

Result<std::optional<std::string>> probe_username_blocking(std::string_view alias) {
  Result<fs::path> home = need_home();
  if (!home) return fail(home.error());
  return probe_username_blocking_at(*home, alias);
}

Result<std::vector<GitIdentity>> complete_detected_accounts_at(const layout::DataDir& data, const ProbeFn& probe) {
  std::vector<GitIdentity> candidates;
  for (GitIdentity& identity : load_doc_at(data).identities) {
    if (identity.effective_role() != "forge") continue;
    if (!trimmed(identity.name).empty() && !trimmed(identity.email).empty()) continue;
    const std::string alias = identity.ssh_alias ? trimmed(*identity.ssh_alias) : std::string();
    if (alias.empty()) continue;
    const std::string host = identity.host && !trimmed(*identity.host).empty() ? trimmed(*identity.host) : alias;
    if (!known_forge_family(host)) continue;
    candidates.push_back(std::move(identity));
  }
  // Each probe waits on the network; they run side by side and are joined here.
  std::vector<std::optional<ProbeAccount>> answers(candidates.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
      workers.emplace_back([&, i] {
        Result<ProbeAccount> answer = probe(trimmed(*candidates[i].ssh_alias));
        if (answer) answers[i] = std::move(*answer);
      });
    }
  }
  std::vector<GitIdentity> completed;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!answers[i]) continue;
    GitIdentity copy = candidates[i];
    bool filled = false;
    auto fill = [&](std::string& field, const std::optional<std::string>& value) {
      if (!field.empty() || !value || trimmed(*value).empty()) return;
      field = trimmed(*value);
      filled = true;
    };
    fill(copy.username, answers[i]->username);
    fill(copy.name, answers[i]->name);
    fill(copy.email, answers[i]->email);
    if (!filled) continue;
    Result<GitIdentity> saved = identities_set_at(data, std::move(copy));
    if (!saved) return fail(saved.error());
    app::log_info(kLogTarget, "[534] the scan completed the account: id={} (the machine probe)", saved->id);
    completed.push_back(std::move(*saved));
  }
  return completed;
}

}  // namespace quillmere::git_identities
