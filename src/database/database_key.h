// The key of one sealed database: 32 bytes derived from the vault's master key and the
// database's name with HKDF-SHA-256, so every database has a key of its own, none is the master
// key itself, and the password never reaches the engine. The bytes wipe themselves.
#pragma once

#include <string_view>

#include "crypto/master_key.h"

namespace quillmere::database {

class DatabaseKey {
 public:
  DatabaseKey() = default;
  DatabaseKey(DatabaseKey&&) noexcept = default;
  DatabaseKey& operator=(DatabaseKey&&) noexcept = default;

  crypto::KeyView view() const { return bytes_.view(); }

 private:
  friend DatabaseKey derive_database_key(crypto::KeyView master_key, std::string_view database_name);
  crypto::MasterKey bytes_;  // the wiping 32-byte holder
};

// The same master key and name always give the same key; another name or master key gives an
// unrelated one.
DatabaseKey derive_database_key(crypto::KeyView master_key, std::string_view database_name);

}  // namespace quillmere::database
