/*
 * Seals byte strings into AES-256-GCM blobs and opens them through OpenSSL's EVP interface.
 * Sealing allocates the whole blob once and fills in magic, version, nonce, ciphertext and tag at
 * their offsets. Both decrypt functions run check_header and then open_into, and differ in where
 * the plaintext lands: a second string or the blob's own buffer. The header check must come first,
 * because the length arithmetic after it relies on the minimum size. A failure while sealing ends
 * the process; a failure while opening is returned as an error.
 */
#include "crypto/blob.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quillmere::crypto {

namespace {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// The cipher's refusal to seal is a broken invariant (bad key length, no memory), not an input
// error; like an allocation failure it ends the process.
[[noreturn]] void encryption_failure() {
  std::fputs("AES-GCM encryption failure (plaintext < 2^32 bytes)\n", stderr);
  std::abort();
}

auto* as_bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
auto* as_bytes(char* p) { return reinterpret_cast<unsigned char*>(p); }

// EVP takes lengths as int; large buffers go through in chunks.
constexpr std::size_t kChunk = 1u << 30;

}  // namespace

bool looks_sealed(std::string_view bytes) {
  return bytes.size() >= kBlobMagic.size() && bytes.substr(0, kBlobMagic.size()) == kBlobMagic;
}

std::string encrypt_bytes(std::string_view plaintext, KeyView key) {
  // Sized once, so the pointers taken into it below stay valid. Five bytes of plaintext give 40:
  // ciphertext at 19 to 23, tag at 24 to 39.
  std::string blob(kBlobOverhead + plaintext.size(), '\0');
  std::memcpy(blob.data(), kBlobMagic.data(), kBlobMagic.size());
  blob[6] = static_cast<char>(kBlobVersion);
  unsigned char* nonce = as_bytes(blob.data() + 7);
  // GCM breaks down when a nonce repeats under one key, so without random bytes the code must not
  // go on with the zeros from the fill.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) encryption_failure();

  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) {
    encryption_failure();
  }
  unsigned char* out = as_bytes(blob.data() + kBlobHeaderSize);
  std::size_t done = 0;
  // An empty plaintext skips the loop and yields a 35-byte blob that holds only header and tag.
  while (done < plaintext.size()) {
    std::size_t n = std::min(kChunk, plaintext.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out + done, &written, as_bytes(plaintext.data() + done),
                          static_cast<int>(n)) != 1) {
      encryption_failure();
    }
    done += static_cast<std::size_t>(written);
  }
  // GCM has no padding, so this call adds no bytes, but it completes the tag and must therefore
  // precede reading it.
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out + done, &tail) != 1) encryption_failure();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + plaintext.size()) !=
      1) {
    encryption_failure();
  }
  return blob;
}

namespace {

// Checks the header; on success the nonce is at 7 and the ciphertext runs from 19 to the tag.
Status check_header(std::string_view blob) {
  // Keeps the unsigned subtractions of kBlobOverhead in the callers and in open_into from
  // wrapping. Exactly 35 bytes pass and mean an empty plaintext.
  if (blob.size() < kBlobOverhead) return fail("Encrypted blob is too short (truncated header or tag).");
  if (blob.substr(0, kBlobMagic.size()) != kBlobMagic) {
    return fail("Invalid magic bytes: not a Quillmere encrypted blob.");
  }
  auto version = static_cast<unsigned char>(blob[6]);
  if (version != kBlobVersion) {
    return fail(fmt::format("Unsupported Quillmere encryption version: {} (expected {})", version, kBlobVersion));
  }
  return {};
}

// Opens the ciphertext of a checked blob into `out` (which may be the ciphertext itself).
Status open_into(std::string_view blob, unsigned char* out, KeyView key) {
  const auto failed = [] { return fail("AES-GCM decryption failed (tamper or wrong key): authentication failed"); };
  const auto* nonce = as_bytes(blob.data() + 7);
  const std::size_t cipher_len = blob.size() - kBlobOverhead;
  const auto* cipher = as_bytes(blob.data() + kBlobHeaderSize);
  unsigned char tag[kTagSize];
  std::memcpy(tag, blob.data() + kBlobHeaderSize + cipher_len, kTagSize);

  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return failed();
  std::size_t done = 0;
  // Input and output advance by the same offset, so when `out` is the ciphertext itself each chunk
  // is decrypted exactly onto its own place, an overlap EVP permits.
  while (done < cipher_len) {
    std::size_t n = std::min(kChunk, cipher_len - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), out + done, &written, cipher + done, static_cast<int>(n)) != 1) return failed();
    done += static_cast<std::size_t>(written);
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) return failed();
  int tail = 0;
  // The tag is compared only here; until then the bytes in `out` are unauthenticated, and on a
  // mismatch they are wiped.
  if (EVP_DecryptFinal_ex(ctx.get(), out + done, &tail) != 1) {
    OPENSSL_cleanse(out, cipher_len);
    return failed();
  }
  return {};
}

}  // namespace

Result<std::string> decrypt_bytes(std::string_view blob, KeyView key) {
  if (auto st = check_header(blob); !st) return fail(st.error());
  std::string plain(blob.size() - kBlobOverhead, '\0');
  if (auto st = open_into(blob, as_bytes(plain.data()), key); !st) return fail(st.error());
  return plain;
}

Result<std::string> decrypt_bytes_in_place(std::string blob, KeyView key) {
  if (auto st = check_header(blob); !st) return fail(st.error());
  const std::size_t n = blob.size() - kBlobOverhead;
  unsigned char* cipher = as_bytes(blob.data() + kBlobHeaderSize);
  if (auto st = open_into(blob, cipher, key); !st) return fail(st.error());
  // The ranges overlap once n exceeds 19, which rules out memcpy: for n = 100, bytes 19 to 118
  // move to 0 to 99. The resize then drops the 35 left over.
  std::memmove(blob.data(), cipher, n);
  blob.resize(n);
  return blob;
}

}  // namespace quillmere::crypto
