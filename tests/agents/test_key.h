// A fixed master key for tests that seal files and lock the vault again: byte i is i + seed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/master_key.h"

namespace quillmere::agents::testing {

inline crypto::MasterKey test_key(std::uint8_t seed) {
  crypto::MasterKey key;
  for (std::size_t i = 0; i < crypto::kKeySize; ++i) key.data()[i] = static_cast<std::uint8_t>(i + seed);
  return key;
}

}  // namespace quillmere::agents::testing
