// Reads the attention-cache geometry of a GGUF model file: the header and the metadata section
// only, never the tensor data. Values that are not kept are passed over with forward seeks, so an
// array of strings (a tokenizer vocabulary) costs one length read and one seek per element.
//
// Only the few keys that describe the cache are kept: "general.architecture" and the keys ending
// in ".block_count", ".attention.head_count_kv", ".attention.key_length",
// ".attention.value_length", ".attention.head_count", ".embedding_length" and ".context_length"
// (the context the model was trained for), whatever the architecture name in front of the suffix. Keys of more than 4096 bytes are read as the empty
// key; kept strings of more than 65536 bytes as the empty text.
//
// Head counts may be stored per layer, as an array of integers (models whose layers differ): the
// per-layer key/value head counts then give the cache size layer by layer, and the head count of
// the first layer stands for the model's head count.
//
// Every failure is a text beginning "gguf: "; no partial geometry is returned.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quillmere::local_runtime::gguf {

struct GgufGeometry {
  std::uint64_t block_count = 0;    // transformer layers
  std::uint64_t head_count_kv = 0;  // key/value heads (the largest layer's, when stored per layer)
  std::uint64_t head_dim = 0;       // dimension of one head
  // Key/value heads of each layer, when the file stores them per layer; empty otherwise.
  std::vector<std::uint64_t> head_count_kv_per_layer;
  // The context the model was trained for, when the file states it (the server serves no more).
  std::optional<std::uint64_t> context_length;

  // Bytes of a 16-bit key/value cache per token of context: layers × 2 (keys and values) × heads
  // × head dimension × 2 bytes. Saturates at the 64-bit maximum (only implausible metadata gets
  // there), so an overflowed product never passes for a small one.
  std::uint64_t kv_bytes_per_token() const;
};

// Opens `path`, reads its geometry and closes it.
Result<GgufGeometry> read_geometry(const std::filesystem::path& path);

// The same over bytes already in memory (the fuzz target, crafted files in tests).
Result<GgufGeometry> read_geometry_bytes(std::string_view bytes);

bool is_geometry_key(std::string_view key);

// How a value type code is read: a fixed-width scalar, a string or an array.
struct VType {
  enum class Shape { kFixed, kString, kArray };
  Shape shape = Shape::kFixed;
  std::uint8_t width = 0;  // bytes, for kFixed
  bool is_integer = false;  // kFixed: an integer type (not a float or a bool)
  bool is_signed = false;

  static std::optional<VType> from_u32(std::uint32_t code);
};

// A kept value: a number (4- and 8-byte scalars keep their bit pattern), a text, or the elements
// of an integer array (empty when the array was too long or held a negative number).
using KeptValue = std::variant<std::uint64_t, std::string, std::vector<std::uint64_t>>;

// Arrays nested deeper than this are refused ("gguf: arrays nested too deeply"); real files nest
// at most two levels.
inline constexpr int kMaxArrayDepth = 64;
// Integer arrays of geometry keys are kept up to this many elements (one per layer).
inline constexpr std::uint64_t kMaxKeptArray = 65536;

// A readable source that only moves forward. `read` answers the bytes read (short at the end)
// or an error text; `skip` moves forward without reading.
template <class S>
concept ForwardSource = requires(S s, char* out, std::size_t n, std::uint64_t skip) {
  { s.read(out, n) } -> std::same_as<Result<std::size_t>>;
  { s.skip(skip) } -> std::same_as<Status>;
};

template <ForwardSource S>
class Reader {
 public:
  explicit Reader(S& source) : source_(source) {}

  Status exact(char* out, std::size_t n) {
    auto got = source_.read(out, n);
    if (!got) return fail("gguf: truncated header: " + got.error());
    if (*got != n) return fail("gguf: truncated header: unexpected end of file");
    return {};
  }

  Result<std::uint32_t> u32() {
    unsigned char b[4];
    if (auto s = exact(reinterpret_cast<char*>(b), 4); !s) return std::unexpected(s.error());
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
  }

  Result<std::uint64_t> u64() {
    unsigned char b[8];
    if (auto s = exact(reinterpret_cast<char*>(b), 8); !s) return std::unexpected(s.error());
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
  }

  // A string of at most `max` bytes; a longer one is passed over and read as the empty text.
  Result<std::string> string(std::uint64_t max) {
    auto len = u64();
    if (!len) return std::unexpected(len.error());
    if (*len > max) {
      if (auto s = skip_bytes(*len); !s) return std::unexpected(s.error());
      return std::string();
    }
    std::string text(static_cast<std::size_t>(*len), '\0');
    auto got = source_.read(text.data(), text.size());
    if (!got) return fail("gguf: truncated string: " + got.error());
    if (*got != text.size()) return fail("gguf: truncated string: unexpected end of file");
    if (!valid_utf8(text)) return fail("gguf: non-utf8 string");
    return text;
  }

  // Reads a value of a geometry key. Widths 1 and 2 and arrays other than integer arrays are
  // refused with kNotKept before anything is read, so the caller can still skip the value.
  Result<KeptValue> read_value(VType type) {
    if (type.shape == VType::Shape::kString) {
      auto s = string(65536);
      if (!s) return std::unexpected(s.error());
      return KeptValue(std::move(*s));
    }
    if (type.shape == VType::Shape::kFixed && (type.width == 4 || type.width == 8)) {
      if (type.width == 4) {
        auto v = u32();
        if (!v) return std::unexpected(v.error());
        return KeptValue(std::uint64_t(*v));
      }
      auto v = u64();
      if (!v) return std::unexpected(v.error());
      return KeptValue(*v);
    }
    if (type.shape == VType::Shape::kArray) return read_integer_array();
    return fail(std::string(kNotKept));
  }

  Status skip_value(VType type, int depth = 0) {
    switch (type.shape) {
      case VType::Shape::kFixed:
        return skip_bytes(type.width);
      case VType::Shape::kString: {
        auto len = u64();
        if (!len) return std::unexpected(len.error());
        return skip_bytes(*len);
      }
      case VType::Shape::kArray: {
        if (depth >= kMaxArrayDepth) return fail("gguf: arrays nested too deeply");
        auto code = u32();
        if (!code) return std::unexpected(code.error());
        auto elem = VType::from_u32(*code);
        if (!elem) return fail("gguf: unknown array element type");
        auto count = u64();
        if (!count) return std::unexpected(count.error());
        if (elem->shape == VType::Shape::kFixed) {
          if (*count > std::numeric_limits<std::uint64_t>::max() / elem->width)
            return fail("gguf: array size overflow");
          return skip_bytes(*count * elem->width);
        }
        // Each element reads at least 8 bytes, so a huge count ends at the end of the file.
        for (std::uint64_t i = 0; i < *count; ++i)
          if (auto s = skip_value(*elem, depth + 1); !s) return s;
        return {};
      }
    }
    return {};
  }

  Status skip_bytes(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail("gguf: seek failed: offset beyond the largest file position");
    if (auto s = source_.skip(n); !s) return fail("gguf: seek failed: " + s.error());
    return {};
  }

  static constexpr std::string_view kNotKept = "gguf: non-scalar value cannot be kept";

 private:
  // An array value of a geometry key: integers are kept (per-layer head counts), anything else is
  // passed over and refused as not kept.
  Result<KeptValue> read_integer_array() {
    auto code = u32();
    if (!code) return std::unexpected(code.error());
    auto elem = VType::from_u32(*code);
    if (!elem) return fail("gguf: unknown array element type");
    auto count = u64();
    if (!count) return std::unexpected(count.error());
    if (elem->shape != VType::Shape::kFixed || !elem->is_integer || *count > kMaxKeptArray) {
      // Pass over the rest: the element type and count are already read.
      if (elem->shape == VType::Shape::kFixed) {
        if (*count > std::numeric_limits<std::uint64_t>::max() / elem->width)
          return fail("gguf: array size overflow");
        if (auto s = skip_bytes(*count * elem->width); !s) return std::unexpected(s.error());
      } else {
        for (std::uint64_t i = 0; i < *count; ++i)
          if (auto s = skip_value(*elem, 1); !s) return std::unexpected(s.error());
      }
      return KeptValue(std::vector<std::uint64_t>());
    }
    std::vector<std::uint64_t> values;
    values.reserve(static_cast<std::size_t>(*count));
    bool negative = false;
    for (std::uint64_t i = 0; i < *count; ++i) {
      unsigned char b[8] = {};
      if (auto s = exact(reinterpret_cast<char*>(b), elem->width); !s) return std::unexpected(s.error());
      std::uint64_t v = 0;
      for (int k = elem->width - 1; k >= 0; --k) v = v << 8 | b[k];
      if (elem->is_signed && (b[elem->width - 1] & 0x80)) negative = true;
      values.push_back(v);
    }
    if (negative) values.clear();
    return KeptValue(std::move(values));
  }

  static bool valid_utf8(std::string_view s);

  S& source_;
};

template <ForwardSource S>
bool Reader<S>::valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) { ++i; continue; }
    int extra;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace quillmere::local_runtime::gguf
