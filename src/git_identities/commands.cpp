#include "git_identities/commands.h"

#include <cstdlib>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/event_catalog.h"
#include "app/log.h"
#include "fsio/file_io.h"
#include "git_identities/machine.h"
#include "git_identities/managed.h"
#include "git_identities/migration.h"
#include "git_identities/probes.h"
#include "layout/data_folders.h"
#include "ssh_machine/blocks.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::git_identities {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBootTarget = "quillmere_engine::git_identity";
constexpr std::uintmax_t kIconCap = 524288;

inline constexpr std::string_view kChangedName = "git-identity-changed";
using Changed = app::events::Signal<kChangedName>;

template <class F>
auto guarded(const char* command, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(fmt::format("{} join failed: {}", command, e.what()));
  }
}

std::optional<GitIdentity> find_identity(const layout::DataDir& base, std::string_view id) {
  for (GitIdentity& identity : identities_list_at(base))
    if (identity.id == id) return std::move(identity);
  return std::nullopt;
}

// After a change: the managed configuration follows the store and every window hears of it.
template <class T>
Result<T> announced(const app::AppHandlePtr& app, Result<T> done) {
  if (done) {
    regenerate();
    emit_git_identity_changed(app);
  }
  return done;
}

}  // namespace

void emit_git_identity_changed(const app::AppHandlePtr& app) {
  try {
    app::emit_event(app, Changed{});
  } catch (...) {
  }
}

Result<GitIdentity> save_identity(GitIdentity identity) {
  Result<layout::DataDir> base = command_base();
  if (!base) return fail(base.error());
  std::optional<GitIdentity> previous = identity.id.empty() ? std::nullopt : find_identity(*base, identity.id);
  Result<GitIdentity> saved = identities_set_at(*base, std::move(identity));
  if (!saved) return saved;
  if (std::optional<fs::path> home = machine_home()) machine_sync_identity(*home, previous, *saved);
  return saved;
}

Result<std::vector<GitIdentity>> remove_identity(const std::string& id, const std::optional<std::string>& machine_mode) {
  Result<layout::DataDir> base = command_base();
  if (!base) return fail(base.error());
  std::optional<GitIdentity> identity = find_identity(*base, id);
  std::optional<fs::path> home = machine_home();
  if (identity && home && identity->ssh_alias && !identity->ssh_alias->empty()) {
    const std::string& alias = *identity->ssh_alias;
    bool ours = false;
    for (const ssh_machine::MachineBlock& block : ssh_machine::read_machine_blocks(*home))
      if (block.alias == alias) ours = true;
    const std::string_view kind = ours ? "ours" : "user-block-or-absent";
    const std::string mode = machine_mode.value_or("auto");
    Result<bool> removed = false;
    if (machine_mode == "detach") removed = false;
    else if (machine_mode == "remove-block") removed = ssh_machine::remove_any_block_by_alias(*home, alias);
    else removed = ssh_machine::remove_marked_block_by_alias(*home, alias);
    if (removed && *removed)
      app::log_info(kLogTarget, "[533] ssh-config removed: alias={} id={} mode={} kind={}", alias, id, mode, kind);
    else if (removed && machine_mode != "detach")
      app::log_info(kLogTarget, "[533] ssh-config detach: alias={} id={} kind={} (no machine block removed)", alias, id,
                    kind);
  }
  return identities_remove_at(*base, id);
}

Result<std::vector<GitIdentity>> sync_detected() {
  Result<layout::DataDir> base = command_base();
  if (!base) return fail(base.error());
  std::optional<fs::path> home = machine_home();
  Result<std::vector<GitIdentity>> found = sync_detected_at(*base, home);
  if (!found) return found;
  if (home) {
    Result<std::vector<GitIdentity>> completed = complete_detected_accounts_at(
        *base, [&](const std::string& alias) { return probe_account_blocking_at(*home, alias); });
    if (!completed) return fail(completed.error());
    found->insert(found->end(), completed->begin(), completed->end());
  }
  return found;
}

Result<std::string> validate_icon_source(const fs::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size() || !utils::is_valid_utf8(name.substr(dot + 1)))
    return fail(std::string("the icon file has no extension"));
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp" && ext != "svg")
    return fail(fmt::format("the icon must be one of: png/jpg/jpeg/webp/svg \u2014 got .{}", ext));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(fmt::format("the icon file is unreadable: {}", ec.message()));
  if (size > kIconCap)
    return fail(fmt::format("the icon is too large ({} bytes \u2014 the cap is {})", size, kIconCap));
  return ext;
}

Result<GitIdentity> set_icon_at(const layout::DataDir& base, const std::string& id, const std::string& source) {
  if (source.starts_with("preset:")) {
    const std::string slug = source.substr(7);
    bool valid = !slug.empty();
    for (char c : slug)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) valid = false;
    if (!valid) return fail(fmt::format("invalid icon preset slug: {}", slug));
    std::optional<GitIdentity> identity = find_identity(base, id);
    if (!identity) return fail(fmt::format("git identity: no identity with id {}", id));
    identity->icon = "preset:" + slug;
    return identities_set_at(base, std::move(*identity));
  }
  Result<std::string> ext = validate_icon_source(source);
  if (!ext) return fail(ext.error());
  std::optional<GitIdentity> identity = find_identity(base, id);
  if (!identity) return fail(fmt::format("git identity: no identity with id {}", id));
  if (std::error_code ec = fsio::create_private_dirs(icons_dir(base)))
    return fail(fmt::format("the icons directory is unwritable: {}", ec.message()));
  prune_icon_files(base, id);
  const std::string file = id + "." + *ext;
  Result<std::string> bytes = fsio::read_file(source);
  if (!bytes) return fail(fmt::format("the icon copy failed: {}", bytes.error()));
  if (Status st = fsio::atomic_replace(icons_dir(base) / file, *bytes); !st)
    return fail(fmt::format("the icon copy failed: {}", st.error()));
  identity->icon = "upload:" + file;
  return identities_set_at(base, std::move(*identity));
}

nlohmann::json git_identities_sight_at(const layout::DataDir& base) {
  nlohmann::json list = nlohmann::json::array();
  for (const GitIdentity& identity : identities_list_at(base)) {
    nlohmann::json row;  // std::map keys: written in ascending order
    const bool server = identity.effective_role() == "server";
    row["active"] = identity.active;
    row["detected"] = identity.detected;
    row["email"] = identity.email;
    row["forge"] = server ? nlohmann::json() : nlohmann::json(derive_forge(identity.host));
    row["has_ssh"] = identity.ssh_alias.has_value();
    row["host"] = identity.host ? nlohmann::json(*identity.host) : nlohmann::json();
    row["id"] = identity.id;
    row["incomplete"] = !is_complete(identity);
    row["label"] = identity.label;
    row["name"] = identity.name;
    row["role"] = std::string(identity.effective_role());
    row["username"] = identity.username;
    list.push_back(std::move(row));
  }
  return nlohmann::json{{"identities", std::move(list)}};
}

Result<nlohmann::json> git_identities_sight_value() {
  Result<layout::DataDir> base = command_base();
  if (!base) return fail(base.error());
  return git_identities_sight_at(*base);
}

void bootstrap() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) {
    app::log_warn(kBootTarget, "[SPEC_528-A] git identities: QuillmereData not found \u2014 the managed config is skipped");
    return;
  }
  if (Result<IdentityMigrationReport> report = migrate_v1_at(*data); !report) {
    app::log_warn(kBootTarget, "[SPEC_528-A] identity migration failed: {}", report.error());
  } else {
    if (report->rules_migrated > 0 || report->accounts_migrated > 0 || report->default_activated) {
      const char* state = report->default_created     ? "created + activated"
                          : report->default_activated ? "activated"
                                                      : "none active";
      app::log_info(kBootTarget, "[SPEC_528-A] identity migration: {} rule(s), {} account(s), default {}",
                    report->rules_migrated, report->accounts_migrated, state);
    }
    for (const auto& [item, reason] : report->skipped)
      app::log_warn(kBootTarget, "[SPEC_528-A] migration skipped {}: {}", item, reason);
  }
  if (Result<std::vector<GitIdentity>> found = sync_detected_at(*data, machine_home()); !found) {
    app::log_warn(kLogTarget, "[SPEC_528-C] the machine sync failed: {}", found.error());
  } else if (!found->empty()) {
    std::string labels;
    for (const GitIdentity& identity : *found) labels += (labels.empty() ? "" : ", ") + identity.label;
    app::log_info(kLogTarget, "[SPEC_528-C] the machine sync detected {} new identity setup(s): {}", found->size(), labels);
  }
  regenerate();
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using H = app::AppHandlePtr;
  using List = std::vector<GitIdentity>;

  table.add("git_identities_list", []() -> Result<List> {
    return guarded("git_identities_list", []() -> Result<List> {
      Result<layout::DataDir> base = command_base();
      if (!base) return fail(base.error());
      return identities_list_at(*base);
    });
  });
  table.add(
      "git_identities_set",
      [](H app, GitIdentity identity) {
        return announced(app, guarded("git_identities_set", [&] { return save_identity(std::move(identity)); }));
      },
      app::app_handle(), arg<GitIdentity>("identity"));
  table.add(
      "git_identities_remove",
      [](H app, std::string id, std::optional<std::string> mode) {
        return announced(app, guarded("git_identities_remove", [&] { return remove_identity(id, mode); }));
      },
      app::app_handle(), arg<std::string>("id"), opt<std::string>("machineMode"));
  table.add(
      "git_identities_activate",
      [](H app, std::string id) {
        return announced(app, guarded("git_identities_activate", [&]() -> Result<List> {
                           Result<layout::DataDir> base = command_base();
                           if (!base) return fail(base.error());
                           return identities_activate_at(*base, id);
                         }));
      },
      app::app_handle(), arg<std::string>("id"));
  table.add(
      "git_identities_set_icon",
      [](H app, std::string id, std::string source) {
        return announced(app, guarded("git_identities_set_icon", [&]() -> Result<GitIdentity> {
                           Result<layout::DataDir> base = command_base();
                           if (!base) return fail(base.error());
                           return set_icon_at(*base, id, source);
                         }));
      },
      app::app_handle(), arg<std::string>("id"), arg<std::string>("sourcePath"));
  table.add(
      "git_identities_rescan",
      [](H app) -> Result<List> {
        return guarded("git_identities_rescan", [&]() -> Result<List> {
          Result<List> found = sync_detected();
          if (!found) return fail(found.error());
          if (!found->empty()) {
            regenerate();
            emit_git_identity_changed(app);
          }
          Result<layout::DataDir> base = command_base();
          if (!base) return fail(base.error());
          return identities_list_at(*base);
        });
      },
      app::app_handle());
  table.add("git_identities_machine_setups", []() {
    return guarded("git_identities_machine_setups", [] { return machine_setups(); });
  });
  table.add(
      "git_identities_probe_account",
      [](std::string alias) -> Result<nlohmann::ordered_json> {
        return guarded("git_identities_probe_account", [&]() -> Result<nlohmann::ordered_json> {
          Result<ProbeAccount> account = probe_account_blocking(alias);
          if (!account) return fail(account.error());
          return to_json(*account);
        });
      },
      arg<std::string>("alias"));
  table.add(
      "git_identities_probe_username",
      [](std::string alias) -> Result<nlohmann::json> {
        return guarded("git_identities_probe_username", [&]() -> Result<nlohmann::json> {
          Result<std::optional<std::string>> user = probe_username_blocking(alias);
          if (!user) return fail(user.error());
          return *user ? nlohmann::json(**user) : nlohmann::json();
        });
      },
      arg<std::string>("alias"));
  table.add(
      "git_identity_apply_to_repo",
      [](std::string repo, std::string id) -> Result<GitIdentity> {
        return guarded("git_identity_apply_to_repo", [&]() -> Result<GitIdentity> {
          Result<layout::DataDir> base = command_base();
          if (!base) return fail(base.error());
          return apply_identity_to_repo_at(*base, repo, id);
        });
      },
      arg<std::string>("repoPath"), arg<std::string>("identityId"));
}

}  // namespace quillmere::git_identities
