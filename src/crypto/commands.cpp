/*
 * Connects the secret functions to command names and hands the process-wide vault to the managed
 * state. Each entry pairs a lambda with descriptors that must follow the order of its parameters:
 * the vault from the state, the strings from the call's arguments.
 */
#include "crypto/commands.h"

#include <memory>
#include <optional>
#include <string>

#include "app/command_args.h"
#include "crypto/secret_commands.h"
#include "crypto/vault.h"

namespace quillmere::crypto {

namespace {
using Vault = std::shared_ptr<MasterKeyVault>;
}  // namespace

void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::state;
  // Taking the shared pointer by value keeps the vault alive while the command runs.
  table.add(
      "set_secret", [](Vault vault, std::string key, std::string value) { return set_secret(*vault, key, value); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"), arg<std::string>("value"));
  table.add(
      "get_secret", [](Vault vault, std::string key) { return get_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
  table.add(
      "has_secret", [](Vault vault, std::string key) { return has_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
  table.add(
      "delete_secret", [](Vault vault, std::string key) { return delete_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
  table.add(
      "get_masked_secret", [](Vault vault, std::string key) { return get_masked_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
}

// The name must equal the one in the state descriptors above, by which the commands ask for the
// vault.
void register_state(app::ManagedState& state) { state.manage("vault", init_global_vault()); }

}  // namespace quillmere::crypto
