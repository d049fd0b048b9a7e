// Password-based cryptography of the account: one fixed Argon2id configuration (version 19,
// 64 MiB, 3 passes, 4 lanes, 32-byte output) used both for the password verifier (a PHC string)
// and for deriving the 32-byte master key; and the account's random values (16-byte salts and
// device ids) with their Base64 text forms. All functions are stateless and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/master_key.h"
#include "utils/result.h"

namespace quillmere::crypto {

inline constexpr std::size_t kSaltSize = 16;
using Salt = std::array<std::uint8_t, kSaltSize>;

struct Argon2Params {
  std::uint32_t version = 0x13;
  std::uint32_t memory_kib = 65536;
  std::uint32_t passes = 3;
  std::uint32_t lanes = 4;
  std::uint32_t output_len = 32;
};

// The one configuration; nothing is configurable.
Argon2Params argon2_instance();

// Raw Argon2id of the password's UTF-8 bytes with the raw salt.
// Failure: "Argon2id key derivation failed: {}".
Result<MasterKey> derive_master_key(std::string_view password, const Salt& salt);

// "$argon2id$v=19$m=65536,t=3,p=4$<22-char salt>$<43-char hash>" with a fresh salt.
// Failure: "Argon2id hash failed: {}".
Result<std::string> hash_password(std::string_view password);

// True only when `phc` parses and matches, recomputed with the algorithm, version, parameters
// and salt that the string carries. Every failure reads as false.
bool verify_password(std::string_view password, std::string_view phc);

// 16 bytes from the operating system's secure random source.
Salt random_salt();

// Standard Base64 with padding: 24 characters.
std::string encode_salt(const Salt& salt);

// Failures: "Failed to decode key_salt (base64): {}", "key_salt must be 16 bytes, got {} bytes".
Result<Salt> decode_salt(std::string_view text);

// 16 random bytes in standard Base64 with padding: 24 characters.
std::string generate_device_id();

// Fills `out` from the secure random source; the process ends when the source fails, since no
// secret may be made from anything weaker.
void secure_random(std::uint8_t* out, std::size_t len);

}  // namespace quillmere::crypto
