#include "git_identities/machine.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "git_identities/managed.h"
#include "git_identity/managed_config.h"
#include "layout/data_folders.h"
#include "ssh_machine/blocks.h"
#include "utils/utf8.h"

namespace quillmere::git_identities {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::optional<std::string> read_text(const fs::path& path) {
  Result<std::string> text = fsio::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

struct OpenBlock {
  std::vector<std::string> aliases;
  std::string user;
  std::optional<std::string> host_name;
  std::optional<std::string> identity_file;
  std::optional<std::string> tag;
};

void push_setups(std::vector<SshSetup>& out, const OpenBlock& block) {
  for (const std::string& alias : block.aliases)
    out.push_back({alias, block.user, block.host_name, block.identity_file, block.tag, block.tag.has_value()});
}

}  // namespace

std::optional<fs::path> machine_home() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

std::vector<SshSetup> parse_ssh_setups(std::string_view text) {
  std::vector<SshSetup> out;
  std::optional<std::string> pending;
  std::optional<OpenBlock> current;
  auto close = [&] {
    if (current) push_setups(out, *current);
    current.reset();
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::string line = trimmed(raw);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (line.starts_with("# quillmere:")) pending = trimmed(std::string_view(line).substr(12));
      else if (line.starts_with("# quillmere")) pending = std::string();
      else pending.reset();
      continue;
    }
    const size_t split = line.find_first_of("= \t");
    if (split == std::string::npos) {
      close();
      pending.reset();
      continue;
    }
    const std::string key = ascii_lower(trimmed(std::string_view(line).substr(0, split)));
    std::string_view value = std::string_view(line).substr(split);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    if (!value.empty() && value.front() == '=') value.remove_prefix(1);
    const std::string v = trimmed(value);
    if (key == "host") {
      close();
      OpenBlock block;
      const std::string lowered = ascii_lower(v);
      std::string_view rest = lowered;
      while (!rest.empty()) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        size_t j = 0;
        while (j < rest.size() && !is_space(rest[j])) ++j;
        std::string_view alias = rest.substr(0, j);
        if (!alias.empty() && alias.find_first_of("*?") == std::string_view::npos) block.aliases.emplace_back(alias);
        rest.remove_prefix(j);
      }
      block.tag = std::move(pending);
      pending.reset();
      current = std::move(block);
      continue;
    }
    if (key == "match") {
      close();
      pending.reset();
      continue;
    }
    if (!current) continue;
    if (key == "hostname" && !current->host_name) current->host_name = v;
    if (key == "identityfile" && !current->identity_file) current->identity_file = v;
    if (key == "user" && current->user.empty()) current->user = v;
  }
  close();
  return out;
}

std::optional<std::string> pub_comment_of(std::string_view key_path, const std::optional<fs::path>& home) {
  std::optional<fs::path> path = expand_tilde(key_path, home);
  if (!path || path->filename().empty()) return std::nullopt;
  fs::path pub = *path;
  pub += ".pub";
  std::optional<std::string> text = read_text(pub);
  if (!text) return std::nullopt;
  const std::string first = trimmed(std::string_view(*text).substr(0, text->find('\n')));
  const size_t last = first.find_last_of(" \t");
  const std::string piece = last == std::string::npos ? first : first.substr(last + 1);
  if (piece.find('@') == std::string::npos) return std::nullopt;
  return piece;
}

Result<SshSetup> resolve_ssh_setup_at(const fs::path& home, std::string_view alias) {
  Result<std::string> text = fsio::read_file(ssh_machine::ssh_config_path(home));
  if (!text) return fail(fmt::format("ssh-config read failed: {}", text.error()));
  for (SshSetup& setup : parse_ssh_setups(*text))
    if (iequals(setup.alias, alias)) return std::move(setup);
  return fail(fmt::format("no ssh setup with the alias {} on this machine", alias));
}

Result<std::vector<GitIdentity>> sync_detected_at(const layout::DataDir& data, const std::optional<fs::path>& home) {
  return with_store_lock([&]() -> Result<std::vector<GitIdentity>> {
    std::vector<GitIdentity> result;
    std::optional<std::string> config = home ? read_text(ssh_machine::ssh_config_path(*home)) : std::nullopt;
    for (const SshSetup& setup : config ? parse_ssh_setups(*config) : std::vector<SshSetup>{}) {
      const std::string host = setup.host_name ? *setup.host_name : setup.alias;
      GitIdentitiesDoc doc = load_doc_at(data);
      bool skip = false;
      for (const GitIdentity& identity : doc.identities)
        if (identity.ssh_alias && *identity.ssh_alias == setup.alias) skip = true;
      if (skip) continue;
      if (setup.identity_file && !setup.identity_file->empty()) {
        const std::string key = normalize_key_path(*setup.identity_file, home);
        GitIdentity* same_key = nullptr;
        for (GitIdentity& identity : doc.identities)
          if (identity.ssh_key_path && normalize_key_path(*identity.ssh_key_path, home) == key) {
            same_key = &identity;
            break;
          }
        if (same_key) {
          if (!same_key->ssh_alias) {
            same_key->ssh_alias = setup.alias;
            if (Status st = save_doc_at(data, doc); !st) return fail(st.error());
          }
          continue;
        }
      } else {
        for (const GitIdentity& identity : doc.identities)
          if (!identity.ssh_key_path && identity.host && *identity.host == host) skip = true;
        if (skip) continue;
      }
      GitIdentity found;
      found.label = setup.tag && !setup.tag->empty() ? *setup.tag : setup.alias;
      const std::string_view role = derive_role(host);
      if (role == "server" && !setup.user.empty()) found.username = setup.user;
      found.host = host;
      found.ssh_alias = setup.alias;
      found.ssh_key_path = setup.identity_file;
      if (setup.identity_file) found.pub_comment = pub_comment_of(*setup.identity_file, home);
      found.role = std::string(role);
      found.detected = true;
      Result<GitIdentity> saved = identities_set_at(data, std::move(found));
      if (!saved) return fail(saved.error());
      result.push_back(std::move(*saved));
    }

    std::optional<std::string> gitconfig = home ? read_text(*home / ".gitconfig") : std::nullopt;
    if (!gitconfig) return result;
    const git_identity::ParsedGitIdentity parsed = git_identity::parse_git_identity(*gitconfig);
    if (!parsed.name || !parsed.email) return result;
    if (*parsed.name == kPlaceholderName || *parsed.email == kPlaceholderEmail) return result;
    std::vector<std::string> forge_ids;
    for (const GitIdentity& identity : load_doc_at(data).identities)
      if (identity.effective_role() == "forge") forge_ids.push_back(identity.id);
    if (forge_ids.empty()) {
      GitIdentity fallback;
      fallback.label = "Default";
      fallback.name = *parsed.name;
      fallback.email = *parsed.email;
      fallback.role = "forge";
      fallback.active = true;
      fallback.detected = true;
      Result<GitIdentity> saved = identities_set_at(data, std::move(fallback));
      if (!saved) return fail(saved.error());
      result.push_back(std::move(*saved));
      app::log_info(kLogTarget, "[534] gitconfig default imported: no forge account on this machine");
    } else if (forge_ids.size() == 1) {
      for (GitIdentity& identity : load_doc_at(data).identities) {
        if (identity.id != forge_ids.front()) continue;
        bool changed = false;
        if (identity.name.empty()) identity.name = *parsed.name, changed = true;
        if (identity.email.empty()) identity.email = *parsed.email, changed = true;
        if (!changed) break;
        identity.active = true;
        Result<GitIdentity> saved = identities_set_at(data, std::move(identity));
        if (!saved) return fail(saved.error());
        app::log_info(kLogTarget, "[534] gitconfig default adopted: id={} (the single forge account)", saved->id);
        result.push_back(std::move(*saved));
        break;
      }
    } else {
      app::log_info(kLogTarget, "[534] gitconfig default skipped: {} forge accounts on this machine \u2014 the user picks",
                    forge_ids.size());
    }
    return result;
  });
}

void machine_sync_identity(const fs::path& home, const std::optional<GitIdentity>& previous, const GitIdentity& identity) {
  auto non_empty = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  const std::optional<std::string> old_alias = previous ? non_empty(previous->ssh_alias) : std::nullopt;
  const std::optional<std::string> new_alias = non_empty(identity.ssh_alias);
  const std::optional<std::string> key = non_empty(identity.ssh_key_path);
  if (old_alias && old_alias != new_alias) {
    Result<bool> removed = ssh_machine::remove_marked_block_by_alias(home, *old_alias);
    if (!removed) app::log_warn(kLogTarget, "[533] ssh-config remove failed: alias={} reason={}", *old_alias, removed.error());
    else if (*removed) app::log_info(kLogTarget, "[533] ssh-config removed: alias={} (the ssh link changed)", *old_alias);
  }
  if (!new_alias || !key) return;
  ssh_machine::MachineBlock block{identity.id, *new_alias, non_empty(identity.host), "git", *key};
  Result<bool> written = ssh_machine::upsert_block(home, block);
  if (!written) app::log_warn(kLogTarget, "[533] ssh-config write failed: alias={} reason={}", *new_alias, written.error());
  else if (*written) app::log_info(kLogTarget, "[533] ssh-config wrote: alias={} id={}", *new_alias, identity.id);
  else app::log_info(kLogTarget, "[533] ssh-config linked: alias={} (the user's own block \u2014 nothing written)", *new_alias);
}

Result<nlohmann::ordered_json> machine_setups() {
  std::optional<fs::path> home = machine_home();
  if (!home) return fail(std::string("HOME is not set"));
  Result<std::string> text = fsio::read_file(ssh_machine::ssh_config_path(*home));
  if (!text) return fail(fmt::format("ssh-config read failed: {}", text.error()));
  const std::vector<SshSetup> setups = parse_ssh_setups(*text);
  Result<layout::DataDir> base = command_base();
  if (!base) return fail(base.error());
  const std::vector<GitIdentity> identities = identities_list_at(*base);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
  for (const SshSetup& setup : setups) {
    std::optional<std::string> linked;
    for (const GitIdentity& identity : identities)
      if (identity.ssh_alias && *identity.ssh_alias == setup.alias) {
        linked = identity.label;
        break;
      }
    nlohmann::ordered_json row;
    row["alias"] = setup.alias;
    row["host_name"] = text_or_null(setup.host_name);
    row["identity_file"] = text_or_null(setup.identity_file);
    row["linked_to"] = text_or_null(linked);
    row["ours"] = setup.ours;
    row["pub_comment"] = text_or_null(setup.identity_file ? pub_comment_of(*setup.identity_file, home) : std::nullopt);
    row["user"] = setup.user;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace quillmere::git_identities
