// Opens a sealed blob with OpenSSL's EVP interface directly, from the byte layout alone (magic
// 6, version 1, nonce 12, ciphertext, tag 16): the check that stored bytes are what the format
// says, independent of the crypto module's own code.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::testing {

inline std::optional<std::string> independent_open(std::string_view blob, const unsigned char* key) {
  if (blob.size() < 35) return std::nullopt;
  auto* p = reinterpret_cast<const unsigned char*>(blob.data());
  const int n = static_cast<int>(blob.size() - 35);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(static_cast<size_t>(n), '\0');
  int len = 0, tail = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, p + 7) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, p + 19, n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(p + 19 + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace quillmere::testing
