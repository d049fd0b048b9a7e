// The blob reader over outside bytes. The first byte picks the path:
//   even: the input (after that byte) is a stored file: decrypt_bytes and the secret-file
//         opener must reject or open it without fault;
//   odd:  the input is a plaintext: sealed and opened again it must come back unchanged, and
//         as a secret file's plaintext it must parse or be refused cleanly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/blob.h"
#include "crypto/secret_store.h"

using namespace quillmere::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const MasterKey key = [] {
    MasterKey k;
    for (size_t i = 0; i < kKeySize; ++i) k.data()[i] = static_cast<std::uint8_t>(i * 7);
    return k;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    (void)looks_sealed(input);
    auto plain = decrypt_bytes(input, key.view());
    if (plain && plain->size() + kBlobOverhead != input.size()) std::abort();
    (void)EncryptedStore::open(input, key.view());
  } else {
    const std::string blob = encrypt_bytes(input, key.view());
    auto back = decrypt_bytes(blob, key.view());
    if (!back || *back != input) std::abort();
    (void)EncryptedStore::open(blob, key.view());
  }
  return 0;
}
