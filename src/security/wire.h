// The compact binary encoding shared by the executor frames, whitelists, snapshot ids and audit
// records: fixed-width little-endian integers, 8-byte lengths and counts, 4-byte variant
// indices, 1-byte booleans and presence bytes, texts as an 8-byte length and UTF-8 bytes.
//
// The reader never allocates more than the bytes it holds: a length beyond what remains is a
// decode error before any buffer is made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::security {

class WireWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { put_le(v, 4); }
  void u64(std::uint64_t v) { put_le(v, 8); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void raw(std::string_view bytes) { out_.append(bytes); }
  template <std::size_t N>
  void raw(const std::array<std::uint8_t, N>& bytes) {
    out_.append(reinterpret_cast<const char*>(bytes.data()), N);
  }
  // Length-prefixed text; false (nothing written) when it is not UTF-8.
  bool text(std::string_view s);
  void bytes(std::string_view s) {
    u64(s.size());
    raw(s);
  }
  // Room for `n` bytes in all, so that a large value is appended without moving what is there.
  void reserve(std::size_t n) { out_.reserve(n); }
  const std::string& data() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void put_le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  Result<std::uint8_t> u8();
  Result<std::uint32_t> u32();
  Result<std::uint64_t> u64();
  Result<bool> boolean();  // 0 or 1; anything else is an error
  Result<std::string> text();  // length-prefixed UTF-8
  Result<std::string> bytes();  // length-prefixed, any bytes
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>> fixed() {
    if (remaining() < N) return fail(truncated());
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(data_[pos_ + i]);
    pos_ += N;
    return out;
  }
  // A variant index below `count`.
  Result<std::uint32_t> variant(std::uint32_t count, std::string_view what);
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  static std::string truncated() { return "unexpected end of input"; }
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace quillmere::security
