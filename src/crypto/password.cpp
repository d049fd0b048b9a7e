/*
 * Turns a password into two independent values with the same Argon2id settings: the master key,
 * from the salt the caller passes, and the verifier string, from a salt drawn inside
 * hash_password. Knowing the verifier therefore does not give the key. Salts and device ids come
 * from secure_random and travel as Base64 text, which decode_salt turns back into raw bytes for
 * derive_master_key.
 */
#include "crypto/password.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "crypto/base64.h"

namespace quillmere::crypto {

namespace {

std::string_view as_text(const Salt& salt) {
  return {reinterpret_cast<const char*>(salt.data()), salt.size()};
}

}  // namespace

void secure_random(std::uint8_t* out, std::size_t len) {
  // RAND_bytes returns 1 only on success, so any other value ends the process before the buffer is
  // used.
  if (RAND_bytes(out, static_cast<int>(len)) != 1) {
    std::fputs("secure random source failed\n", stderr);
    std::abort();
  }
}

Argon2Params argon2_instance() { return Argon2Params{}; }

Result<MasterKey> derive_master_key(std::string_view password, const Salt& salt) {
  const Argon2Params p = argon2_instance();
  MasterKey key;
  argon2_context ctx{};
  // Argon2 writes straight into the MasterKey, so no second buffer needs wiping, and the error
  // return below wipes the key through its destructor.
  ctx.out = key.data();
  ctx.outlen = p.output_len;
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = p.passes;
  ctx.m_cost = p.memory_kib;
  ctx.lanes = p.lanes;
  ctx.threads = p.lanes;
  ctx.version = p.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;  // leaves the password buffer untouched
  if (int rc = argon2id_ctx(&ctx); rc != ARGON2_OK) {
    return fail(fmt::format("Argon2id key derivation failed: {}", argon2_error_message(rc)));
  }
  return key;
}

Result<std::string> hash_password(std::string_view password) {
  const Argon2Params p = argon2_instance();
  Salt salt;
  secure_random(salt.data(), salt.size());
  // The length counts the terminating NUL: 98 for these settings, which the resize below cuts to
  // the 97 characters of the string.
  const size_t len = argon2_encodedlen(p.passes, p.memory_kib, p.lanes, salt.size(), p.output_len, Argon2_id);
  std::string encoded(len, '\0');
  int rc = argon2id_hash_encoded(p.passes, p.memory_kib, p.lanes, password.data(), password.size(), salt.data(),
                                 salt.size(), p.output_len, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(fmt::format("Argon2id hash failed: {}", argon2_error_message(rc)));
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

bool verify_password(std::string_view password, std::string_view phc) {
  // The C interface stops at the first NUL, so anything behind one would be ignored instead of
  // failing the match.
  if (phc.find('\0') != std::string_view::npos) return false;
  argon2_type type;
  // The closing "$" belongs to the prefix: without it "$argon2i" would also match an argon2id
  // string.
  if (phc.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (phc.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (phc.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return false;
  }
  const std::string encoded(phc);  // NUL-terminated copy for the C interface
  return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

Salt random_salt() {
  Salt salt;
  secure_random(salt.data(), salt.size());
  return salt;
}

std::string encode_salt(const Salt& salt) { return base64_encode(as_text(salt)); }

Result<Salt> decode_salt(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return fail(fmt::format("Failed to decode key_salt (base64): {}", bytes.error()));
  // The copy below reads exactly kSaltSize bytes, so shorter or longer input has to be refused
  // first.
  if (bytes->size() != kSaltSize) return fail(fmt::format("key_salt must be {} bytes, got {} bytes", kSaltSize, bytes->size()));
  Salt salt;
  std::memcpy(salt.data(), bytes->data(), kSaltSize);
  return salt;
}

std::string generate_device_id() { return encode_salt(random_salt()); }

}  // namespace quillmere::crypto
