#include "git_identities/store.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::git_identities {

namespace fs = std::filesystem;

namespace {

std::recursive_mutex& store_mutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Trims the optional text and makes it absent when nothing is left.
void trim_optional(std::optional<std::string>& value) {
  if (!value) return;
  value = trimmed(*value);
  if (value->empty()) value.reset();
}

constexpr std::string_view kServerSigner =
    "git identity: a server does not sign commits \u2014 a machine identity cannot be the active signer";
constexpr std::string_view kIncomplete =
    "git identity: cannot activate an incomplete identity \u2014 fill name and email first";

std::string no_identity(std::string_view id) { return fmt::format("git identity: no identity with id {}", id); }

}  // namespace

std::string trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

void lock_store() { store_mutex().lock(); }
void unlock_store() { store_mutex().unlock(); }

Result<layout::DataDir> command_base() { return layout::DataDir::locate(kNoDataDir); }

fs::path git_folder(const layout::DataDir& base) { return base / "git"; }
fs::path identities_store_path(const layout::DataDir& base) { return git_folder(base) / "git_identities.json"; }
fs::path icons_dir(const layout::DataDir& base) { return git_folder(base) / "icons"; }

GitIdentitiesDoc load_doc_at(const layout::DataDir& base) {
  Result<std::string> text = fsio::read_file(identities_store_path(base));
  if (!text || !utils::is_valid_utf8(*text)) return {};
  Result<GitIdentitiesDoc> doc = codec::decode_text<GitIdentitiesDoc>(*text);
  if (!doc) return {};
  return std::move(*doc);
}

Status save_doc_at(const layout::DataDir& base, const GitIdentitiesDoc& doc) {
  if (std::error_code ec = fsio::create_private_dirs(git_folder(base)))
    return fail(fmt::format("git identities: mkdir failed: {}", ec.message()));
  if (Status st = fsio::atomic_replace(identities_store_path(base), codec::write_pretty(doc)); !st)
    return fail(fmt::format("git identities: write failed: {}", st.error()));
  return {};
}

std::vector<GitIdentity> identities_list_at(const layout::DataDir& base) { return load_doc_at(base).identities; }

std::optional<GitIdentity> active_identity_at(const layout::DataDir& base) {
  for (GitIdentity& identity : load_doc_at(base).identities)
    if (identity.active) return std::move(identity);
  return std::nullopt;
}

Result<GitIdentity> identities_set_at(const layout::DataDir& base, GitIdentity identity) {
  std::lock_guard hold(store_mutex());
  GitIdentitiesDoc doc = load_doc_at(base);
  identity.label = trimmed(identity.label);
  identity.name = trimmed(identity.name);
  identity.email = trimmed(identity.email);
  identity.username = trimmed(identity.username);
  trim_optional(identity.host);
  trim_optional(identity.ssh_alias);
  trim_optional(identity.ssh_key_path);
  identity.id = trimmed(identity.id);
  if (identity.id.empty()) identity.id = next_id(doc.identities, identity.label);
  if (Status st = validate_identity(identity); !st) return fail(st.error());
  if (identity.active && identity.effective_role() == "server") return fail(std::string(kServerSigner));
  if (identity.active && !is_complete(identity)) return fail(std::string(kIncomplete));
  if (identity.active)
    for (GitIdentity& other : doc.identities) other.active = false;
  const std::string stamp = now_stamp();
  bool replaced = false;
  for (GitIdentity& existing : doc.identities) {
    if (existing.id != identity.id) continue;
    identity.created_at = existing.created_at;
    identity.updated_at = stamp;
    existing = identity;
    replaced = true;
    break;
  }
  if (!replaced) {
    identity.created_at = stamp;
    identity.updated_at = stamp;
    doc.identities.push_back(identity);
  }
  if (Status st = save_doc_at(base, doc); !st) return fail(st.error());
  return identity;
}

Result<std::vector<GitIdentity>> identities_remove_at(const layout::DataDir& base, const std::string& id) {
  std::lock_guard hold(store_mutex());
  GitIdentitiesDoc doc = load_doc_at(base);
  const size_t before = doc.identities.size();
  std::erase_if(doc.identities, [&](const GitIdentity& identity) { return identity.id == id; });
  if (doc.identities.size() == before) return fail(no_identity(id));
  prune_icon_files(base, id);
  if (Status st = save_doc_at(base, doc); !st) return fail(st.error());
  return std::move(doc.identities);
}

Result<std::vector<GitIdentity>> identities_activate_at(const layout::DataDir& base, const std::string& id) {
  std::lock_guard hold(store_mutex());
  GitIdentitiesDoc doc = load_doc_at(base);
  const GitIdentity* found = nullptr;
  for (const GitIdentity& identity : doc.identities)
    if (identity.id == id) {
      found = &identity;
      break;
    }
  if (!found) return fail(no_identity(id));
  if (found->effective_role() == "server") return fail(std::string(kServerSigner));
  if (!is_complete(*found)) return fail(std::string(kIncomplete));
  for (GitIdentity& identity : doc.identities) identity.active = identity.id == id;
  if (Status st = save_doc_at(base, doc); !st) return fail(st.error());
  return std::move(doc.identities);
}

void prune_icon_files(const layout::DataDir& base, std::string_view id) {
  std::error_code ec;
  fs::directory_iterator it(icons_dir(base), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = utils::utf8_lossy(it->path().filename().native());
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    if (stem == id) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// --- rules ---

Status assert_plain_value(std::string_view field, std::string_view value) {
  const std::string t = trimmed(value);
  if (t.empty()) return fail(fmt::format("git identity: {} must not be empty", field));
  if (t.find_first_of(std::string_view("\0\n\r#;", 5)) != std::string::npos)
    return fail(fmt::format("git identity: {} must not carry control characters or config comment markers", field));
  return {};
}

Status assert_plain_when_set(std::string_view field, std::string_view value) {
  if (trimmed(value).empty()) return {};
  return assert_plain_value(field, value);
}

Status assert_no_control(std::string_view field, std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // C0 controls, DEL, and the C1 controls U+0080..U+009F (0xC2 0x80..0x9F in UTF-8).
    const bool c1 = c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(value[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1)
      return fail(fmt::format("git identity: {} must not carry control characters", field));
  }
  return {};
}

Status validate_identity(const GitIdentity& identity) {
  const std::string id = trimmed(identity.id);
  if (id.empty() || id.size() > 64) return fail(std::string("git identity: id must be 1..=64 characters"));
  for (char c : id)
    if (!is_ascii_alnum(c) && c != '-' && c != '_')
      return fail(std::string("git identity: id must be ASCII letters, digits, '-' or '_' (it names a file)"));
  if (Status st = assert_plain_value("label", identity.label); !st) return st;
  if (Status st = assert_plain_when_set("name", identity.name); !st) return st;
  if (Status st = assert_plain_when_set("email", identity.email); !st) return st;
  if (Status st = assert_plain_when_set("username", identity.username); !st) return st;
  const std::string email = trimmed(identity.email);
  if (!email.empty() && email.find('@') == std::string::npos)
    return fail(std::string("git identity: email must carry an '@'"));
  const std::pair<std::string_view, const std::optional<std::string>*> free_texts[] = {
      {"host", &identity.host}, {"ssh_alias", &identity.ssh_alias}, {"ssh_key_path", &identity.ssh_key_path}};
  for (const auto& [field, value] : free_texts)
    if (*value)
      if (Status st = assert_no_control(field, **value); !st) return st;
  if (identity.role && *identity.role != "forge" && *identity.role != "server")
    return fail(fmt::format("git identity: unknown role '{}' \u2014 forge or server only", *identity.role));
  if (identity.note)
    if (Status st = assert_no_control("note", *identity.note); !st) return st;
  return {};
}

std::string slugified_id(std::string_view label) {
  const std::string t = trimmed(label);
  std::string out;
  for (char c : t) {
    if (is_ascii_alnum(c)) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else if (c == '-' || c == '_') out += c;
    else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out += '-';  // one dash per character
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "identity";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  return out.substr(0, 48);
}

std::string disambiguated_id(const std::vector<GitIdentity>& existing, std::string_view id) {
  auto taken = [&](std::string_view candidate) {
    for (const GitIdentity& identity : existing)
      if (identity.id == candidate) return true;
    return false;
  };
  std::string candidate(id);
  for (int counter = 2; taken(candidate); ++counter) candidate = fmt::format("{}-{}", id, counter);
  return candidate;
}

std::string next_id(const std::vector<GitIdentity>& existing, std::string_view label) {
  return disambiguated_id(existing, slugified_id(label));
}

std::string_view derive_role(const std::optional<std::string>& host) {
  return host && known_forge_family(*host) ? "forge" : "server";
}

bool is_complete(const GitIdentity& identity) {
  return !trimmed(identity.name).empty() && !trimmed(identity.email).empty();
}

std::optional<std::string> known_forge_family(std::string_view host) {
  const std::string h = ascii_lower(trimmed(host));
  if (h == kCodebergHost) return "codeberg";
  if (h == kGithubHost || h == kGithubApiHost || h == kGithubSshHost) return "github";
  if (h == kGitlabHost) return "gitlab";
  if (h == kGiteaHost) return "gitea";
  if (h == kForgejoHost) return "forgejo";
  return std::nullopt;
}

std::string derive_forge(const std::optional<std::string>& host) {
  std::optional<std::string> family = known_forge_family(host ? *host : std::string());
  if (!family || *family == "forgejo") return "gitea";
  return *family;
}

std::optional<std::string> default_host(std::string_view forge) {
  if (forge == "codeberg") return std::string(kCodebergHost);
  if (forge == "github") return std::string(kGithubApiHost);
  if (forge == "gitlab") return std::string(kGitlabHost);
  return std::nullopt;
}

std::optional<std::string> noreply_for(std::string_view forge, std::string_view username, std::string_view host,
                                       std::optional<std::uint64_t> user_id) {
  const std::string user = trimmed(username);
  if (user.empty()) return std::nullopt;
  if (forge == "codeberg" || forge == "forgejo" || forge == "gitea") {
    const std::string h = ascii_lower(trimmed(host));
    if (h.empty()) return std::nullopt;
    return fmt::format("{}@noreply.{}", user, h);
  }
  if (forge == "github" && user_id) return fmt::format("{}+{}@{}", *user_id, user, kGithubNoreplyDomain);
  return std::nullopt;
}

std::string now_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  const long fraction = static_cast<long>(ns % 1'000'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) out += fmt::format(".{:03}", fraction / 1'000'000);
    else if (fraction % 1'000 == 0) out += fmt::format(".{:06}", fraction / 1'000);
    else out += fmt::format(".{:09}", fraction);
  }
  return out + "+00:00";
}

std::optional<fs::path> expand_tilde(std::string_view path, const std::optional<fs::path>& home) {
  const std::string t = trimmed(path);
  if (t.starts_with("~/")) {
    if (!home) return std::nullopt;
    return *home / t.substr(2);
  }
  if (t == "~") return home;
  return fs::path(t);
}

std::string normalize_key_path(std::string_view path, const std::optional<fs::path>& home) {
  if (std::optional<fs::path> expanded = expand_tilde(path, home)) return utils::utf8_lossy(expanded->native());
  return trimmed(path);
}

}  // namespace quillmere::git_identities
