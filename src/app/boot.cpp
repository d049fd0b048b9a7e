#include "app/boot.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/builtin_commands.h"
#include "agents/layout_migration.h"
#include "agents/plugin_bindings.h"
#include "agents/profile_pictures.h"
#include "bootstrap/builtin_agents.h"
#include "bootstrap/interface_language.h"
#include "app/log.h"
#include "app/resources.h"
#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"
#include "fsio/private_tree.h"
#include "fsio/process_lock.h"
#include "layout/fs_helpers.h"
#include "user/instance_init.h"
#include "workspace_v1/workspace_watcher.h"
#include "security/volumes.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::app {

namespace fs = std::filesystem;

namespace {

std::mutex hooks_mutex;
ShellHooks installed_hooks;

// One Info record for a step (or part of one) whose service this build does not have yet.
void skipped(int step, std::string_view what, std::string_view missing) {
  log_info(kEngineTarget, "boot step {}: {} skipped ({} not part of this build)", step, what, missing);
}

std::optional<fs::path> resolve_resource_root(const ShellHooks& hooks) {
  if (hooks.resource_root) return hooks.resource_root();
  return resource_root();
}

// Step 8: pins the data directory below the application data directory.
void export_data_dir(const ShellHooks& hooks) {
  if (!hooks.app_data_dir) return;
  std::optional<fs::path> app_dir = hooks.app_data_dir();
  if (!app_dir) return;
  const fs::path data = *app_dir / utils::kDataDirName;
  std::error_code ec;
  if (!fs::exists(data, ec)) fs::create_directories(data, ec);  // a failure leaves it missing
  if (!fs::exists(data, ec)) return;
  setenv(std::string(utils::kDataDirEnv).c_str(), data.c_str(), 1);
  log_info(kEngineTarget, "SPEC_142: QuillmereData resolved to {}", data.string());
}

// Right after step 8: the data directory this start uses becomes this process's alone until it
// ends, before anything in it changes; a second process is refused here, so two processes never
// write the same stores (under two keys after a password change, or through the same temporary
// names). Then the folder and everything in it are made private to the user, once.
Status claim_data_dir(const ShellHooks& hooks) {
  std::optional<fs::path> data = utils::find_quillmere_data_dir();
  if (!data) return {};
  if (Status st = fsio::hold_folder_for_process(*data, utils::kDataDirLockName, utils::kDataDirBusy); !st) {
    return st;
  }
  // The application data directory also holds the log files.
  std::optional<fs::path> app_dir = hooks.app_data_dir ? hooks.app_data_dir() : std::nullopt;
  for (const fs::path& root : app_dir ? std::vector<fs::path>{*app_dir, *data} : std::vector<fs::path>{*data}) {
    if (Status st = fsio::restrict_tree_to_owner(root); !st) {
      log_warn(kEngineTarget, "could not make {} private: {}", root.string(), st.error());
    }
  }
  return {};
}

// Step 9: an onboarding that was interrupted resumes unlocked with the key the keyring cached
// for its bridge device. The cached key is used only when it opens this instance.
void resume_onboarding() {
  std::optional<fs::path> data = utils::find_quillmere_data_dir();
  if (!data) return;
  std::optional<crypto::AuthStore> auth = crypto::read_auth(*data);
  if (!auth || auth->onboarding_complete || !auth->onboarding_bridge_device_id) return;
  const std::string& device = *auth->onboarding_bridge_device_id;
  if (!crypto::try_cached_master_key(device)) {
    log_warn(kEngineTarget,
             "QUICKSPEC_628: onboarding boot bridge armed but the keyring read failed: the flow rides locked (the "
             "hub-locked fallback applies at the end)");
    return;
  }
  std::shared_ptr<crypto::MasterKeyVault> vault = crypto::global_vault();
  if (!vault) {
    log_warn(kEngineTarget, "QUICKSPEC_628: onboarding boot bridge could not unlock (global vault absent)");
    return;
  }
  if (crypto::unlock_with_cached_key(*vault, *data, device)) {
    log_info(kEngineTarget, "[QUICKSPEC_628] onboarding boot bridge consumed: the vault unlocked for the resumed flow");
  } else {
    // A cached key that does not open this instance is treated like an unreadable entry.
    log_warn(kEngineTarget,
             "QUICKSPEC_628: onboarding boot bridge armed but the keyring read failed: the flow rides locked (the "
             "hub-locked fallback applies at the end)");
  }
}

// Step 15, the part this build has: the web view may load files of the data directory.
void extend_asset_scope(const ShellHooks& hooks) {
  std::optional<fs::path> found = utils::find_quillmere_data_dir();
  if (!found) return;
  std::error_code ec;
  fs::path scope = fs::canonical(*found, ec);
  if (ec) scope = *found;
  if (!hooks.allow_asset_scope) {
    log_info(kEngineTarget, "boot step 15: asset protocol scope skipped (no web view to extend it for)");
  } else if (Status st = hooks.allow_asset_scope(scope); st) {
    log_info(kEngineTarget, "Asset protocol scope extended to {}", scope.string());
  } else {
    log_warn(kEngineTarget, "Failed to extend asset protocol scope to {}: {}", scope.string(), st.error());
  }
  skipped(15, "office bridge, mail bridge, office start-up provisioning and thumbnail maintenance",
          "the office bridge, the mail bridge and the thumbnail cache are");
}

// Step 18: the built-in agents and the agent base, then the instance and identity files.
void scaffold_instance(const std::optional<fs::path>& resources) {
  std::optional<fs::path> data = utils::find_quillmere_data_dir();
  if (!data) {
    log_warn(kEngineTarget, "BETA_RUSH_SIDE_QUEST_2 Phase I: data dir not found; skipping account/Ivra scaffolding");
    return;
  }
  // Without a resource root the build tree stands in, so each bundle is reported missing there;
  // an empty root would look for bundles in whatever folder the program was started from.
  const fs::path root = resources.value_or(build_tree_root());
  if (root.is_absolute()) {
    bootstrap::ensure_system_agents(*data, root);
    bootstrap::ensure_agent_base(*data, root);
  } else {
    log_warn(kEngineTarget, "built-in agents skipped: no resource folder found");
  }
  if (Result<bool> init = user::initialize_instance_impl(*data); !init) {
    log_warn(kEngineTarget, "BETA_RUSH_SIDE_QUEST_2 Phase I: initialize_instance failed: {}", init.error());
  }
  skipped(18, "user identity file migration and sweep", "identity documents are");
}

}  // namespace

void strip_retired_plugin_bindings(const fs::path& data_dir) {
  for (const fs::path& agent : layout::list_subfolders(utils::agents_root_path(data_dir))) {
    const fs::path file = agent / "plugin_bindings.json";
    Result<std::string> text = fsio::read_file(file);
    if (!text) continue;
    // Sealed (encrypted) files are no JSON text, so they do not parse and are left alone.
    auto doc = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    auto bindings = doc.find("bindings");
    if (bindings == doc.end() || !bindings->is_array()) continue;
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    std::size_t removed = 0;
    for (auto& binding : *bindings) {
      std::string id;
      if (binding.is_object()) {
        auto pid = binding.find("plugin_id");
        if (pid != binding.end() && pid->is_string()) id = pid->get<std::string>();
      }
      if (agents::is_retired_plugin_id(id)) {
        ++removed;
      } else {
        kept.push_back(std::move(binding));
      }
    }
    if (removed == 0) continue;
    *bindings = std::move(kept);
    if (!fsio::atomic_replace(file, doc.dump(2))) continue;
    log_info(kEngineTarget, "[SPEC_438A] stripped {} retired plugin binding(s) from {}", removed, file.string());
  }
}

Status boot(const AppHandlePtr& handle, const ShellHooks& hooks) {
  set_app_handle(handle);
  managed_state();  // the application's state exists before the first step, as in a built app
  install_module_providers();

  skipped(1, "task scheduler", "the task scheduler is");
  skipped(2, "application handle for the MCP host, dev servers, model store and local runtime",
          "the MCP host, the dev-server registry, the model store and the local inference runtime are");
  skipped(3, "auto-bench-boot thread", "the local inference runtime is");
  const std::optional<fs::path> resources = resolve_resource_root(hooks);
  if (resources) {
    skipped(4, "bundled model and runtime folders", "the local inference runtime and the model store are");
  }

  // Step 5: the only step whose failure ends start-up.
  if (hooks.register_plugins) {
    if (Status st = hooks.register_plugins(); !st) return st;
  }

  if (const char* probe = std::getenv("QUILLMERE_PROBE558"); probe && utils::is_valid_utf8(probe)) {
    skipped(6, "boot probe", "the file explorer's debug tools are");
  }
  bootstrap::init_from_user_config();
  export_data_dir(hooks);
  if (Status st = claim_data_dir(hooks); !st) return st;
  resume_onboarding();
  workspace_v1::start_workspace_watcher_loop(handle);
  skipped(10, "git identities and forge token migration", "git identities and forge tokens are");
  skipped(11, "shell-run ledger sweep", "command runs are");
  skipped(12, "toolchain janitor", "the toolchain cache is");
  skipped(13, "session binder", "the session binder is");

  // Step 14 reads the variable itself: without it, nothing is stripped.
  if (const char* dir = std::getenv(std::string(utils::kDataDirEnv).c_str());
      dir && *dir && utils::is_valid_utf8(dir)) {
    strip_retired_plugin_bindings(dir);
  }

  extend_asset_scope(hooks);
  // Ivra's fallback avatar is shipped among the resources (resources/public/ivra-avatar-1.png).
  agents::set_builtin_avatar_root(resources ? std::optional<fs::path>(*resources / "resources") : std::nullopt);
  skipped(16, "language-server registry handle", "the language-server client is");
  if (Status st = agents::migrate_all_agent_dirs(); !st) {
    log_warn(kEngineTarget, "SPEC_345: migrate_all_agent_dirs failed: {}", st.error());
  }
  skipped(17, "legacy trash and canonical folder migrations", "the file explorer and the desktop integration are");
  scaffold_instance(resources);
  skipped(19, "hub window sizing and tiling supervisor", "the desktop integration and window tiling are");
  security::spawn_hot_plug_watcher(handle);
  return {};
}

void set_shell_hooks(ShellHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  installed_hooks = std::move(hooks);
}

ShellHooks shell_hooks() {
  std::lock_guard lock(hooks_mutex);
  return installed_hooks;
}

}  // namespace quillmere::app
