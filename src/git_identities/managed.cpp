#include "git_identities/managed.h"

#include <system_error>

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "git_identity/captured_run.h"
#include "git_identity/managed_config.h"
#include "git_identities/machine.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::git_identities {

namespace fs = std::filesystem;

Status compile_managed_config_at(const layout::DataDir& data) {
  const fs::path stale = git_folder(data) / "identities";
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(stale, ec))) {
    fs::remove_all(stale, ec);
    if (ec) app::log_warn(kLogTarget, "[SPEC_528-A] the stale identities/ cleanup failed: {}", ec.message());
  }
  std::string name, email;
  bool include_user = false;
  if (std::optional<GitIdentity> active = active_identity_at(data); active && is_complete(*active)) {
    name = active->name;
    email = active->email;
    include_user = true;
  }
  if (std::error_code mk = fsio::create_private_dirs(git_folder(data)))
    return fail(fmt::format("git identities: mkdir failed: {}", mk.message()));
  const fs::path path = git_folder(data) / "config";
  // git's credential file, once it exists (the user stored a token, or git did), serves the
  // program's own git children too.
  std::optional<fs::path> credentials;
  if (std::optional<fs::path> home = machine_home()) {
    std::error_code ec;
    if (fs::exists(*home / ".git-credentials", ec)) credentials = *home / ".git-credentials";
  }
  const std::string text = git_identity::render_managed_config_opts(
      name, email, include_user, credentials, credentials && git_identity::keyring_helper_installed());
  if (Status st = fsio::atomic_replace(path, text); !st)
    return fail(fmt::format("git identities: write {} failed: {}", path.string(), st.error()));
  return {};
}

void regenerate_at(const layout::DataDir& data) {
  if (Status st = compile_managed_config_at(data); !st)
    app::log_warn(kLogTarget, "[SPEC_528-A] managed git config compile failed: {}", st.error());
}

void regenerate() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) {
    app::log_warn(kLogTarget, "[SPEC_528-A] git identities: QuillmereData not found \u2014 no compile");
    return;
  }
  regenerate_at(*data);
}

std::optional<fs::path> find_repo_root(const fs::path& path) {
  for (fs::path at = path;; at = at.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(at / ".git", ec))) return at;
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
  }
}

Result<GitIdentity> apply_identity_to_repo_at(const layout::DataDir& data, const fs::path& repo, const std::string& id) {
  std::optional<GitIdentity> found;
  for (GitIdentity& identity : identities_list_at(data))
    if (identity.id == id) {
      found = std::move(identity);
      break;
    }
  if (!found) return fail(fmt::format("git identity: no identity with id {}", id));
  if (!is_complete(*found))
    return fail(std::string(
        "git identity: an incomplete identity (no name or email) cannot author \u2014 fill it in the settings first"));
  if (Status st = assert_plain_value("name", found->name); !st) return fail(st.error());
  if (Status st = assert_plain_value("email", found->email); !st) return fail(st.error());
  std::optional<fs::path> root = find_repo_root(repo);
  if (!root)
    return fail(fmt::format("git identity: no repository found at or above {} \u2014 open the repo's folder first",
                            repo.string()));
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"user.name", found->name},
                                   std::pair<std::string, std::string>{"user.email", found->email}}) {
    auto run = git_identity::run_captured("git", {"-C", root->string(), "config", "--local", key, value});
    if (!run) return fail(fmt::format("git identity: git config failed to spawn: {}", run.error()));
    if (run->code != 0) return fail(fmt::format("git identity: git config {} failed: {}", key, trimmed(run->err)));
  }
  return std::move(*found);
}

}  // namespace quillmere::git_identities
