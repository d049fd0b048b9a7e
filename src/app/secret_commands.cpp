// The five secret commands: each takes the vault from the managed state (argument "vault") and
// the secret's name under "key".
#include <memory>
#include <optional>
#include <string>

#include "app/builtin_commands.h"
#include "crypto/secret_commands.h"
#include "crypto/vault.h"

namespace quillmere::app {

namespace {
using crypto::MasterKeyVault;
using Vault = std::shared_ptr<MasterKeyVault>;
}  // namespace

// Each command is added as a name, a function and one descriptor per parameter, and the
// descriptors must stand in the order of the lambda's parameters. The lambdas hold no logic of
// their own: what the crypto function returns is the answer. Each takes the vault pointer by
// value, which keeps the vault alive for the call.
void register_secret_commands(CommandTable& table) {
  // Both strings have the same type, so swapping their descriptors would still compile and pass
  // the secret as its own name.
  table.add(
      "set_secret",
      [](Vault vault, std::string key, std::string value) { return crypto::set_secret(*vault, key, value); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"), arg<std::string>("value"));
  table.add(
      "get_secret", [](Vault vault, std::string key) { return crypto::get_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
  table.add(
      "has_secret", [](Vault vault, std::string key) { return crypto::has_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
  table.add(
      "delete_secret", [](Vault vault, std::string key) { return crypto::delete_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
  table.add(
      "get_masked_secret", [](Vault vault, std::string key) { return crypto::get_masked_secret(*vault, key); },
      state<MasterKeyVault>("vault"), arg<std::string>("key"));
}

}  // namespace quillmere::app
