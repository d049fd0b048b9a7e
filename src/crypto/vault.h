// MasterKeyVault: the one place in the process where the master key lives while the user is
// logged in; the session is unlocked exactly when the vault holds a key. Beside the key it
// caches the decrypted secret store, emptied by every unlock and lock.
//
// Two mutexes, never held together by unlock/lock: the key slot and the secret cache. Work with
// the key (with_master_key) runs under the key slot's mutex and inside the sealed-I/O gate, so
// sealing and opening run one at a time; the work must not call back into the vault. When
// both are needed the cache mutex is taken first (with_secrets_store).
//
// One vault per process: init_global_vault installs it once, global_vault returns it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "crypto/master_key.h"
#include "crypto/sealed_io_gate.h"
#include "crypto/secret_store.h"
#include "utils/result.h"

namespace quillmere::crypto {

// The locked message: "errors.auth.instance_locked" in the current locale (the key itself when
// the catalogue lacks it).
std::string instance_locked_message();

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, std::string>> : std::true_type {
  using value_type = T;
};

// What with_master_key gives for a function returning R: R itself when R is a Result, else
// Result<R>.
template <class R>
struct KeyWorkResult {
  using type = Result<R>;
};
template <class T>
struct KeyWorkResult<std::expected<T, std::string>> {
  using type = std::expected<T, std::string>;
};
}  // namespace detail

class MasterKeyVault {
 public:
  MasterKeyVault() = default;
  MasterKeyVault(const MasterKeyVault&) = delete;
  MasterKeyVault& operator=(const MasterKeyVault&) = delete;

  // Installs the key (any 32 bytes; the caller's holder is wiped, a key already held is wiped)
  // and empties the secret cache.
  void unlock(MasterKey key);
  // Wipes and drops the key, then empties the secret cache.
  void lock();
  bool is_locked() const;

  // Runs f(KeyView) with the key and gives its result; the locked message when no key is held
  // (f does not run). A function that returns a Result is flattened into the result.
  template <class F>
  auto with_master_key(F&& f) -> typename detail::KeyWorkResult<std::invoke_result_t<F, KeyView>>::type {
    using R = std::invoke_result_t<F, KeyView>;
    SealedIoGuard gate;
    std::lock_guard lock(key_mutex_);
    if (!key_) return fail(instance_locked_message());
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(f)(key_->view());
      return {};
    } else {
      return std::forward<F>(f)(key_->view());
    }
  }

  // Runs op(EncryptedStore&, KeyView) -> Result<T> on the cached secret store, loading it from
  // the data directory first when the cache is empty. Failures before op: the locked message,
  // "QuillmereData directory not found.", the load's text (the cache then stays empty).
  template <class Op>
  auto with_secrets_store(Op&& op) -> std::invoke_result_t<Op, EncryptedStore&, KeyView> {
    using R = std::invoke_result_t<Op, EncryptedStore&, KeyView>;
    static_assert(detail::IsResult<R>::value, "the operation returns a Result");
    SealedIoGuard gate;
    if (is_locked()) return fail(instance_locked_message());
    auto data_dir = secrets_data_dir();
    if (!data_dir) return fail(data_dir.error());
    std::lock_guard cache_lock(cache_mutex_);
    if (!secrets_cache_) {
      auto loaded = with_master_key([&](KeyView key) { return EncryptedStore::load(*data_dir, key); });
      if (!loaded) return fail(loaded.error());
      secrets_cache_.emplace(std::move(*loaded));
    }
    return with_master_key([&](KeyView key) { return std::forward<Op>(op)(*secrets_cache_, key); });
  }

 private:
  static Result<std::filesystem::path> secrets_data_dir();

  mutable std::mutex key_mutex_;
  std::optional<MasterKey> key_;
  std::mutex cache_mutex_;
  std::optional<EncryptedStore> secrets_cache_;
};

// What runs each time a vault locks: stores that keep opened (plaintext) data in memory drop it
// here. Registered once per name (a second registration replaces the first); run in
// registration order, after the key is gone, without any vault lock held.
void add_vault_lock_listener(std::string name, std::function<void()> listener);
void remove_vault_lock_listener(std::string_view name);

// Creates a vault and installs it as the process's vault unless one is installed already;
// returns the installed vault either way.
std::shared_ptr<MasterKeyVault> init_global_vault();

// The installed vault, or null before init_global_vault.
std::shared_ptr<MasterKeyVault> global_vault();

}  // namespace quillmere::crypto
