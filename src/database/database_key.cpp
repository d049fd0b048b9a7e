#include "database/database_key.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmere::database {

namespace {

// Binds every derived key to its purpose: a database key is never the key of anything else
// derived from the same master key.
constexpr std::string_view kSalt = "quillmere.database-key.v1";

}  // namespace

DatabaseKey derive_database_key(crypto::KeyView master_key, std::string_view database_name) {
  DatabaseKey key;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  std::string salt(kSalt);
  std::string info(database_name);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(master_key.data()),
                                        master_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = ctx && EVP_KDF_derive(ctx, key.bytes_.data(), crypto::kKeySize, params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (!ok) {
    // HKDF with SHA-256 is part of every OpenSSL 3 build; without it no sealed database could
    // ever be opened, and going on with a zero key would be worse than stopping.
    std::fprintf(stderr, "quillmere-engine: OpenSSL's HKDF is not available\n");
    std::abort();
  }
  return key;
}

}  // namespace quillmere::database
