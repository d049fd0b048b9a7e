/*
 * Keeps the bytes in a fixed array, so a move copies them and then wipes the source to leave one
 * copy.
 */
#include "crypto/master_key.h"

#include <cstring>

#include <openssl/crypto.h>

namespace quillmere::crypto {

MasterKey::MasterKey() { bytes_.fill(0); }

MasterKey::MasterKey(KeyView bytes) { std::memcpy(bytes_.data(), bytes.data(), kKeySize); }

MasterKey::~MasterKey() { wipe(); }

MasterKey::MasterKey(MasterKey&& other) noexcept {
  std::memcpy(bytes_.data(), other.bytes_.data(), kKeySize);
  other.wipe();
}

MasterKey& MasterKey::operator=(MasterKey&& other) noexcept {
  // Assigning a key to itself must skip the wipe, which would erase it.
  if (this != &other) {
    wipe();
    std::memcpy(bytes_.data(), other.bytes_.data(), kKeySize);
    other.wipe();
  }
  return *this;
}

void MasterKey::wipe() { OPENSSL_cleanse(bytes_.data(), kKeySize); }

// The time taken does not reveal where the keys differ.
bool keys_equal(KeyView a, KeyView b) { return CRYPTO_memcmp(a.data(), b.data(), kKeySize) == 0; }

}  // namespace quillmere::crypto
