// SHA-256, HMAC-SHA-256 and lower-case hexadecimal text of digests.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::crypto {

using Digest256 = std::array<std::uint8_t, 32>;

Digest256 sha256(std::string_view bytes);

// Incremental SHA-256 for inputs fed in parts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  Digest256 finish();

 private:
  void* ctx_;
};

Digest256 hmac_sha256(std::span<const std::uint8_t> key, std::string_view data);

// Two lower-case hexadecimal digits per byte, in byte order.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace quillmere::crypto
