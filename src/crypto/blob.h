// The encrypted blob, the one at-rest format of personal data:
//
//   offset 0   6 bytes   magic "QMENC1"
//   offset 6   1 byte    version, 1
//   offset 7   12 bytes  random nonce, new for every blob
//   offset 19  n bytes   AES-256-GCM ciphertext of the n-byte plaintext
//   offset 19+n 16 bytes GCM tag
//
// No associated data; the header is checked, not authenticated. A blob is 35 + n bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/master_key.h"
#include "utils/result.h"

namespace quillmere::crypto {

inline constexpr std::string_view kBlobMagic = "QMENC1";
inline constexpr unsigned char kBlobVersion = 1;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kBlobHeaderSize = 19;
inline constexpr std::size_t kBlobOverhead = kBlobHeaderSize + kTagSize;

// At least six bytes that begin with the magic (version and length are checked by decryption).
bool looks_sealed(std::string_view bytes);

// Seals `plaintext` under `key` with a fresh nonce. The result is built at its final size.
std::string encrypt_bytes(std::string_view plaintext, KeyView key);

// Opens a blob. Checks, in order: length ("Encrypted blob is too short (truncated header or
// tag)."), magic ("Invalid magic bytes: not a Quillmere encrypted blob."), version
// ("Unsupported Quillmere encryption version: N (expected 1)"), then the tag ("AES-GCM
// decryption failed (tamper or wrong key): authentication failed").
Result<std::string> decrypt_bytes(std::string_view blob, KeyView key);

// decrypt_bytes, opening the blob inside its own buffer (no second buffer of the same size).
Result<std::string> decrypt_bytes_in_place(std::string blob, KeyView key);

}  // namespace quillmere::crypto
