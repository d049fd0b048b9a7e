// MasterKey: 32 bytes of key material that wipe themselves. The bytes are cleansed (in a way the
// compiler cannot drop) when the holder is destroyed, overwritten or moved from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere::crypto {

inline constexpr std::size_t kKeySize = 32;

// Read-only view of 32 key bytes.
using KeyView = std::span<const std::uint8_t, kKeySize>;

class MasterKey {
 public:
  MasterKey();  // all zero
  explicit MasterKey(KeyView bytes);
  ~MasterKey();
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;
  MasterKey(MasterKey&& other) noexcept;
  MasterKey& operator=(MasterKey&& other) noexcept;

  KeyView view() const { return KeyView(bytes_); }
  std::uint8_t* data() { return bytes_.data(); }
  void wipe();

 private:
  std::array<std::uint8_t, kKeySize> bytes_;
};

bool keys_equal(KeyView a, KeyView b);

}  // namespace quillmere::crypto
