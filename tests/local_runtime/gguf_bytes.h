// Builds GGUF header and metadata bytes for the reader's tests: each call appends one metadata
// pair in the file's own encoding, and bytes() gives the header with the pair count in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testing {

class GgufBytes {
 public:
  enum Type : std::uint32_t {
    kU8 = 0, kI8 = 1, kU16 = 2, kI16 = 3, kU32 = 4, kI32 = 5, kF32 = 6, kBool = 7,
    kString = 8, kArray = 9, kU64 = 10, kI64 = 11, kF64 = 12,
  };

  explicit GgufBytes(std::uint32_t version = 3) : version_(version) {}

  GgufBytes& u32(std::string_view key, std::uint32_t v) { return pair(key, kU32, le(v, 4)); }
  GgufBytes& u64(std::string_view key, std::uint64_t v) { return pair(key, kU64, le(v, 8)); }
  GgufBytes& u16(std::string_view key, std::uint16_t v) { return pair(key, kU16, le(v, 2)); }
  GgufBytes& u8(std::string_view key, std::uint8_t v) { return pair(key, kU8, le(v, 1)); }
  GgufBytes& str(std::string_view key, std::string_view v) { return pair(key, kString, text(v)); }
  // An array of fixed-width integers of `type`, each `width` bytes.
  GgufBytes& ints(std::string_view key, Type type, int width, const std::vector<std::uint64_t>& values) {
    std::string body = le(type, 4) + le(values.size(), 8);
    for (auto v : values) body += le(v, width);
    return pair(key, kArray, body);
  }
  GgufBytes& strings(std::string_view key, const std::vector<std::string>& values) {
    std::string body = le(kString, 4) + le(values.size(), 8);
    for (const auto& v : values) body += text(v);
    return pair(key, kArray, body);
  }
  // A pair whose value bytes are given as they stand (crafted arrays, bad lengths).
  GgufBytes& raw(std::string_view key, std::uint32_t type, std::string value) { return pair(key, type, std::move(value)); }
  // Claims another pair count than the pairs appended.
  GgufBytes& claim_count(std::uint64_t n) { claimed_ = n; return *this; }

  // A typical llama geometry: 32 layers, 8 key/value heads, key and value length 128.
  GgufBytes& llama_geometry() {
    return str("general.architecture", "llama")
        .u32("llama.block_count", 32)
        .u32("llama.attention.head_count_kv", 8)
        .u32("llama.attention.key_length", 128)
        .u32("llama.attention.value_length", 128);
  }

  std::string bytes() const {
    return std::string("GGUF") + le(version_, 4) + le(0, 8) + le(claimed_ ? *claimed_ : count_, 8) + pairs_;
  }

  static std::string le(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  }
  static std::string text(std::string_view v) { return le(v.size(), 8) + std::string(v); }

 private:
  GgufBytes& pair(std::string_view key, std::uint32_t type, std::string value) {
    pairs_ += text(key) + le(type, 4) + value;
    ++count_;
    return *this;
  }

  std::uint32_t version_;
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> claimed_;
  std::string pairs_;
};

}  // namespace quillmere::testing
