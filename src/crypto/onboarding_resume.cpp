/*
 * Walks a chain of conditions (data directory, account record, cached key, global vault) and stops
 * at the first that is not met, so the vault is touched only at the end.
 */
#include "crypto/onboarding_resume.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/log.h"
#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/vault.h"
#include "utils/data_dir.h"

namespace quillmere::crypto {

using app::kEngineTarget;
using app::log_info;
using app::log_warn;

void resume_onboarding_unlock() {
  std::optional<std::filesystem::path> data = utils::find_quillmere_data_dir();
  if (!data) return;
  std::optional<AuthStore> auth = read_auth(*data);
  // A finished onboarding, or one without a bridge device, has nothing to resume and returns
  // without a log line.
  if (!auth || auth->onboarding_complete || !auth->onboarding_bridge_device_id) return;
  const std::string& device = *auth->onboarding_bridge_device_id;
  // Probes the keyring before the vault is fetched, so a missing key is logged as such even when
  // the vault is absent too. The key is used only in unlock_with_cached_key below.
  if (!try_cached_master_key(device)) {
    log_warn(kEngineTarget,
             "QUICKSPEC_628: onboarding boot bridge armed but the keyring read failed: the flow rides locked (the "
             "hub-locked fallback applies at the end)");
    return;
  }
  std::shared_ptr<MasterKeyVault> vault = global_vault();
  if (!vault) {
    log_warn(kEngineTarget, "QUICKSPEC_628: onboarding boot bridge could not unlock (global vault absent)");
    return;
  }
  if (unlock_with_cached_key(*vault, *data, device)) {
    log_info(kEngineTarget, "[QUICKSPEC_628] onboarding boot bridge consumed: the vault unlocked for the resumed flow");
  } else {
    // A cached key that does not open this instance is treated like an unreadable entry.
    log_warn(kEngineTarget,
             "QUICKSPEC_628: onboarding boot bridge armed but the keyring read failed: the flow rides locked (the "
             "hub-locked fallback applies at the end)");
  }
}

}  // namespace quillmere::crypto
