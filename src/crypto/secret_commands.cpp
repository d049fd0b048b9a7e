/*
 * Checks secret names, then runs store operations inside the vault's with_secrets_store callback,
 * which hands over the store and the key. The plain commands refuse reserved names, and except for
 * delete also blank ones, before calling a do_ helper. The _sync functions fetch the process-wide
 * vault first and go through those same commands. The account_ functions call the do_ helpers
 * directly, so neither name check applies to them.
 */
#include "crypto/secret_commands.h"

#include "utils/text.h"

namespace quillmere::crypto {

namespace {

// The prefix must match exactly and includes the colon: "auth:login" is reserved, "auth" is not.
bool reserved(std::string_view name) { return name.starts_with(kAccountSecretPrefix); }
// Trimming serves this test only. The name goes on to the store as given, so " a " and "a" are two
// different secrets.
bool blank(std::string_view name) { return utils::trim_whitespace(name).empty(); }

Result<std::optional<std::string>> do_get(MasterKeyVault& vault, std::string_view name) {
  return vault.with_secrets_store([&](EncryptedStore& store, KeyView) -> Result<std::optional<std::string>> {
    auto value = store.get(name);
    // An absent name is a success holding an empty optional; an error means the lookup itself
    // could not be done.
    if (!value) return std::optional<std::string>();
    // The store returns a view into its own map, so the value is copied before the callback ends
    // and a later change can invalidate it.
    return std::optional<std::string>(std::string(*value));
  });
}

Result<bool> do_has(MasterKeyVault& vault, std::string_view name) {
  return vault.with_secrets_store(
      [&](EncryptedStore& store, KeyView) -> Result<bool> { return store.get(name).has_value(); });
}

Status do_set(MasterKeyVault& vault, std::string_view name, std::string_view value) {
  return vault.with_secrets_store(
      [&](EncryptedStore& store, KeyView key) -> Status { return store.set(name, value, key); });
}

Result<bool> do_delete(MasterKeyVault& vault, std::string_view name) {
  return vault.with_secrets_store(
      [&](EncryptedStore& store, KeyView key) -> Result<bool> { return store.remove(name, key); });
}

Result<std::optional<std::string>> do_get_masked(MasterKeyVault& vault, std::string_view name) {
  return vault.with_secrets_store([&](EncryptedStore& store, KeyView) -> Result<std::optional<std::string>> {
    auto value = store.get(name);
    if (!value) return std::optional<std::string>();
    // Masking happens inside the callback, so the full value is not part of what the caller
    // receives.
    return std::optional<std::string>(mask_secret(*value));
  });
}

// Returning std::unexpected lets one helper serve callers with different Result types.
std::unexpected<std::string> refused() { return fail(std::string(kReservedSecretName)); }
std::unexpected<std::string> refused_blank() { return fail(std::string(kBlankSecretName)); }
std::unexpected<std::string> no_vault() { return fail("Crypto vault not initialized."); }

}  // namespace

Status set_secret(MasterKeyVault& vault, std::string_view key, std::string_view value) {
  if (blank(key)) return refused_blank();
  if (reserved(key)) return refused();
  return do_set(vault, key, value);
}

Result<std::optional<std::string>> get_secret(MasterKeyVault& vault, std::string_view key) {
  if (blank(key)) return refused_blank();
  if (reserved(key)) return refused();
  return do_get(vault, key);
}

Result<bool> has_secret(MasterKeyVault& vault, std::string_view key) {
  if (blank(key)) return refused_blank();
  if (reserved(key)) return refused();
  return do_has(vault, key);
}

Result<bool> delete_secret(MasterKeyVault& vault, std::string_view key) {
  if (reserved(key)) return refused();
  return do_delete(vault, key);
}

Result<std::optional<std::string>> get_masked_secret(MasterKeyVault& vault, std::string_view key) {
  if (blank(key)) return refused_blank();
  if (reserved(key)) return refused();
  return do_get_masked(vault, key);
}

Result<std::optional<std::string>> get_secret_sync(std::string_view name) {
  // This shared_ptr copy keeps the vault alive until the call returns.
  auto vault = global_vault();
  if (!vault) return no_vault();
  return get_secret(*vault, name);
}

bool has_secret_sync(std::string_view name) {
  auto vault = global_vault();
  if (!vault) return false;
  auto result = has_secret(*vault, name);
  // The first test is whether the lookup succeeded, the second its answer; the order matters
  // because a failed result has no value to read.
  return result && *result;
}

Status set_secret_sync(std::string_view name, std::string_view value) {
  auto vault = global_vault();
  if (!vault) return no_vault();
  return set_secret(*vault, name, value);
}

Result<bool> delete_secret_sync(std::string_view name) {
  auto vault = global_vault();
  if (!vault) return no_vault();
  return delete_secret(*vault, name);
}

Result<std::optional<std::string>> get_masked_secret_sync(std::string_view name) {
  auto vault = global_vault();
  if (!vault) return no_vault();
  return get_masked_secret(*vault, name);
}

Result<std::optional<std::string>> account_get_secret_sync(std::string_view name) {
  auto vault = global_vault();
  if (!vault) return no_vault();
  // Calling get_secret here would refuse the "auth:" names the account code needs.
  return do_get(*vault, name);
}

Status account_set_secret_sync(std::string_view name, std::string_view value) {
  auto vault = global_vault();
  if (!vault) return no_vault();
  return do_set(*vault, name, value);
}

Result<bool> account_delete_secret_sync(std::string_view name) {
  auto vault = global_vault();
  if (!vault) return no_vault();
  return do_delete(*vault, name);
}

}  // namespace quillmere::crypto
