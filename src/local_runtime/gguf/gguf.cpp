/*
 * Walks the key/value metadata at the front of a model file and condenses a few kept values into
 * the figures that size the attention cache. Both entry points wrap their input in a source, one
 * over a descriptor and one over memory, and hand it to read_from, which drives Reader strictly
 * forward through header, keys, type codes and values. Whatever is not read must be skipped
 * exactly, since the next key is found only by position. The geometry is worked out after the last
 * pair, so the keys may come in any order.
 */
#include "local_runtime/gguf/gguf.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace quillmere::local_runtime::gguf {

namespace {

// Bounds the metadata loop; a larger count is refused before the first key is read.
constexpr std::uint64_t kMaxMetadataCount = 100000;

// A file read through a buffer: small skips stay in the buffer, larger ones seek forward.
class FileSource {
 public:
  // Takes ownership of the descriptor. Copying is deleted because two owners would close it twice.
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Unread bytes lie from pos_ up to len_, and the descriptor already stands just after them. A
  // result shorter than n means the end of the file, which is how Reader detects truncation; on an
  // error the number of bytes already copied is lost.
  Result<std::size_t> read(char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (pos_ == len_) {
        if (n - done >= buffer_.size()) {  // a large read goes straight to the caller
          auto got = read_fd(out + done, n - done);
          if (!got) return got;
          if (*got == 0) break;
          done += *got;
          continue;
        }
        auto got = read_fd(buffer_.data(), buffer_.size());
        if (!got) return got;
        if (*got == 0) break;
        pos_ = 0;
        len_ = *got;
      }
      std::size_t take = std::min(n - done, len_ - pos_);
      std::memcpy(out + done, buffer_.data() + pos_, take);
      pos_ += take;
      done += take;
    }
    return done;
  }

  Status skip(std::uint64_t n) {
    if (n <= len_ - pos_) {
      pos_ += static_cast<std::size_t>(n);
      return {};
    }
    // The descriptor is already past the buffered bytes, so only the remainder is sought. With 100
    // bytes unread, a skip of 1000 empties the buffer and seeks 900 further.
    n -= len_ - pos_;
    pos_ = len_ = 0;
    off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0) return fail(std::system_category().message(errno));
    if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - here))
      return fail("offset beyond the largest file position");
    // Seeking past the end of a regular file succeeds, so a truncated file shows up at the next
    // read, not here.
    if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return fail(std::system_category().message(errno));
    return {};
  }

 private:
  Result<std::size_t> read_fd(char* out, std::size_t n) {
    for (;;) {
      ssize_t got = ::read(fd_, out, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return fail(std::system_category().message(errno));
    }
  }

  int fd_;
  std::array<char, 65536> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

class MemorySource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

  Result<std::size_t> read(char* out, std::size_t n) {
    // A skip may have left pos_ beyond the end; testing for that first keeps the unsigned
    // subtraction from wrapping.
    std::size_t take = pos_ >= bytes_.size() ? 0 : std::min<std::uint64_t>(n, bytes_.size() - pos_);
    if (take) std::memcpy(out, bytes_.data() + pos_, take);
    pos_ += take;
    return take;
  }

  Status skip(std::uint64_t n) {
    if (n > std::numeric_limits<std::uint64_t>::max() - pos_) return fail("offset beyond the largest file position");
    pos_ += n;
    return {};
  }

 private:
  std::string_view bytes_;
  std::uint64_t pos_ = 0;
};

// Matched as whole endings, so ".attention.head_count" does not catch a key ending in
// "head_count_kv". A suffix that read_from looks up must also be listed here, or its value is
// skipped and never found.
constexpr std::string_view kSuffixes[] = {
    ".block_count",          ".attention.head_count_kv", ".attention.key_length",
    ".attention.value_length", ".attention.head_count",  ".embedding_length",
    ".context_length",
};

using Table = std::map<std::string, KeptValue, std::less<>>;

const KeptValue* find_suffix(const Table& kept, std::string_view suffix) {
  // The table is sorted by key, so when several keys share a suffix the first in byte order wins,
  // wherever it stood in the file.
  for (const auto& [key, value] : kept)
    if (key.ends_with(suffix)) return &value;
  return nullptr;
}

// A non-zero number kept under a key ending in `suffix`; an integer array stands for its first
// element (the first layer's figure).
std::optional<std::uint64_t> number(const Table& kept, std::string_view suffix) {
  const KeptValue* v = find_suffix(kept, suffix);
  if (!v) return std::nullopt;
  // Zero counts as missing, which also lets callers divide by the result.
  if (const auto* n = std::get_if<std::uint64_t>(v)) return *n ? std::optional(*n) : std::nullopt;
  if (const auto* a = std::get_if<std::vector<std::uint64_t>>(v))
    if (!a->empty() && a->front() != 0) return a->front();
  return std::nullopt;
}

template <ForwardSource S>
Result<GgufGeometry> read_from(S& source) {
  Reader<S> r(source);
  char magic[4];
  if (auto s = r.exact(magic, 4); !s) return std::unexpected(s.error());
  if (std::memcmp(magic, "GGUF", 4) != 0) return fail("gguf: bad magic");
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  if (*version < 2) return fail(fmt::format("gguf: version {} unsupported (v2+ only)", *version));
  // The tensor count is read only to move past it to the metadata count.
  if (auto tensors = r.u64(); !tensors) return std::unexpected(tensors.error());
  auto count = r.u64();
  if (!count) return std::unexpected(count.error());
  if (*count > kMaxMetadataCount) return fail(fmt::format("gguf: implausible metadata count ({})", *count));

  Table kept;
  for (std::uint64_t i = 0; i < *count; ++i) {
    // An over-long key comes back empty, so it matches no geometry key and its value is skipped
    // like any other.
    auto key = r.string(4096);
    if (!key) return std::unexpected(key.error());
    auto code = r.u32();
    if (!code) return std::unexpected(code.error());
    auto type = VType::from_u32(*code);
    if (!type) return fail(fmt::format("gguf: unknown value type for key '{}'", *key));
    if (is_geometry_key(*key)) {
      auto value = r.read_value(*type);
      if (value) {
        // A repeated key replaces the earlier value.
        kept.insert_or_assign(std::move(*key), std::move(*value));
        continue;
      }
      // kNotKept means that nothing of the value was consumed, so skip_value below can still start
      // at its first byte. After any other error the position is no longer reliable and the walk
      // ends.
      if (value.error() != Reader<S>::kNotKept) return std::unexpected(value.error());
    }
    if (auto s = r.skip_value(*type); !s) return std::unexpected(s.error());
  }

  GgufGeometry g;
  auto blocks = number(kept, ".block_count");
  if (!blocks) return fail("gguf: no block_count in the metadata");
  g.block_count = *blocks;

  // Key/value heads: one figure, or one per layer (layers without attention hold 0).
  const KeptValue* kv = find_suffix(kept, ".attention.head_count_kv");
  if (const auto* n = kv ? std::get_if<std::uint64_t>(kv) : nullptr; n && *n) {
    g.head_count_kv = *n;
  } else if (const auto* a = kv ? std::get_if<std::vector<std::uint64_t>>(kv) : nullptr) {
    // The list {8, 0, 8} gives 8. A list that is empty or all zeros leaves 0 and is refused below.
    for (auto h : *a) g.head_count_kv = std::max(g.head_count_kv, h);
    if (g.head_count_kv) g.head_count_kv_per_layer = *a;
  }
  if (!g.head_count_kv) return fail("gguf: no attention.head_count_kv in the metadata");

  auto key_len = number(kept, ".attention.key_length");
  auto value_len = number(kept, ".attention.value_length");
  std::uint64_t head_dim = 0;
  // When key and value lengths differ, the larger stands for both, so the cache size is not
  // underestimated.
  if (key_len && value_len) head_dim = std::max(*key_len, *value_len);
  else if (key_len) head_dim = *key_len;
  else if (value_len) head_dim = *value_len;
  else if (auto embd = number(kept, ".embedding_length"), heads = number(kept, ".attention.head_count"); embd && heads)
    head_dim = *embd / *heads;
  // Without either length, an embedding of 4096 over 32 heads gives 128. The division cannot meet
  // a zero divisor, but it yields 0 when the embedding is smaller than the head count, and that is
  // refused here too.
  if (!head_dim) return fail("gguf: no head dimension resolvable (key/value lengths or embedding/head_count)");
  g.head_dim = head_dim;

  g.context_length = number(kept, ".context_length");

  auto arch = kept.find("general.architecture");
  const auto* arch_text = arch == kept.end() ? nullptr : std::get_if<std::string>(&arch->second);
  // The name is not part of the result, but a file without a non-empty one is refused. A name too
  // long to keep reads as empty and fails here as well.
  if (!arch_text || arch_text->empty()) return fail("gguf: no general.architecture in the metadata");
  return g;
}

// Once a product has saturated, further non-zero factors leave it at the maximum.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

}  // namespace

// The width must be exact for every fixed type, since skipping depends on it. The integer flag
// decides whether an array's elements are kept, and the signed flag whether their top bit marks a
// negative number; neither affects scalars.
std::optional<VType> VType::from_u32(std::uint32_t code) {
  switch (code) {
    case 0: return VType{VType::Shape::kFixed, 1, true, false};
    case 1: return VType{VType::Shape::kFixed, 1, true, true};
    case 2: return VType{VType::Shape::kFixed, 2, true, false};
    case 3: return VType{VType::Shape::kFixed, 2, true, true};
    case 4: return VType{VType::Shape::kFixed, 4, true, false};
    case 5: return VType{VType::Shape::kFixed, 4, true, true};
    case 6: return VType{VType::Shape::kFixed, 4, false, false};
    case 7: return VType{VType::Shape::kFixed, 1, false, false};
    case 8: return VType{VType::Shape::kString, 0, false, false};
    case 9: return VType{VType::Shape::kArray, 0, false, false};
    case 10: return VType{VType::Shape::kFixed, 8, true, false};
    case 11: return VType{VType::Shape::kFixed, 8, true, true};
    case 12: return VType{VType::Shape::kFixed, 8, false, false};
    default: return std::nullopt;
  }
}

bool is_geometry_key(std::string_view key) {
  if (key == "general.architecture") return true;
  for (auto suffix : kSuffixes)
    if (key.ends_with(suffix)) return true;
  return false;
}

std::uint64_t GgufGeometry::kv_bytes_per_token() const {
  // Per layer when the file says so; layers the list does not reach count with the largest figure.
  if (!head_count_kv_per_layer.empty()) {
    // Limits the index to both the list and the model: entries beyond block_count are ignored.
    std::uint64_t listed = std::min<std::uint64_t>(block_count, head_count_kv_per_layer.size());
    std::uint64_t heads_over_layers = 0;
    for (std::uint64_t layer = 0; layer < listed; ++layer)
      heads_over_layers = add_sat(heads_over_layers, head_count_kv_per_layer[layer]);
    // For 4 layers, the list {8, 0, 8} and a head dimension of 64, the listed layers sum to 16 and
    // the fourth adds 8. The 24 heads then give 24 × 2 × 64 × 2 = 6144 bytes per token.
    heads_over_layers = add_sat(heads_over_layers, mul_sat(block_count - listed, head_count_kv));
    return mul_sat(mul_sat(mul_sat(heads_over_layers, 2), head_dim), 2);
  }
  return mul_sat(mul_sat(mul_sat(mul_sat(block_count, 2), head_count_kv), head_dim), 2);
}

Result<GgufGeometry> read_geometry(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("gguf: cannot open {}: {}", path.string(), std::system_category().message(errno)));
  // From here the source owns fd and closes it on return, whether or not the geometry could be
  // read.
  FileSource source(fd);
  return read_from(source);
}

Result<GgufGeometry> read_geometry_bytes(std::string_view bytes) {
  MemorySource source(bytes);
  return read_from(source);
}

}  // namespace quillmere::local_runtime::gguf
