/*
 * Implements an in-memory keyring and the process-wide default keyring. The in-memory one maps
 * pairs of service and account to passwords under a mutex, with a switch that makes reading,
 * writing and deleting fail. The default lives in a slot with its own mutex and is created on
 * first request unless one was set.
 */
#include "crypto/keyring.h"

#include "crypto/secret_service_keyring.h"

namespace quillmere::crypto {

// Looks at the names alone, so success does not mean that the entry exists.
Status Keyring::open_entry(std::string_view service, std::string_view account) {
  if (service.empty()) return fail("empty service name");
  if (account.empty()) return fail("empty account name");
  return {};
}

Result<std::string> InMemoryKeyring::get_password(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail("keyring unavailable");
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return fail("no matching entry found");
  return it->second;
}

Status InMemoryKeyring::set_password(std::string_view service, std::string_view account, std::string_view password) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail("keyring unavailable");
  entries_[{std::string(service), std::string(account)}] = std::string(password);
  return {};
}

Status InMemoryKeyring::delete_password(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail("keyring unavailable");
  if (entries_.erase({std::string(service), std::string(account)}) == 0) return fail("no matching entry found");
  return {};
}

// Entries are kept while the keyring is unavailable and can be read again afterwards.
void InMemoryKeyring::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

size_t InMemoryKeyring::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

std::mutex& default_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Keyring>& default_slot() {
  static std::shared_ptr<Keyring> slot;
  return slot;
}

}  // namespace

std::shared_ptr<Keyring> default_keyring() {
  std::lock_guard lock(default_mutex());
  auto& slot = default_slot();
  // Tested and filled under one lock, so concurrent first callers share a single object.
  if (!slot) slot = std::make_shared<SecretServiceKeyring>();
  return slot;
}

void set_default_keyring(std::shared_ptr<Keyring> keyring) {
  std::lock_guard lock(default_mutex());
  // Callers that still hold the previous keyring keep it alive; a null pointer makes the next
  // request create a new default.
  default_slot() = std::move(keyring);
}

}  // namespace quillmere::crypto
