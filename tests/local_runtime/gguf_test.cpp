/*
 * Runs the metadata reader over hand-built bytes and over one real model file, and checks what it
 * resolves or the words it refuses with. GgufBytes assembles each input, read_geometry_bytes walks
 * it from memory, and read_geometry does the same job from a path. The two large tests are tables
 * walked by one loop each, so a new input is normally a new row with its expected numbers or
 * message. The remaining tests cover limits at their exact edges, overflow in the size product,
 * and which metadata keys count as geometry. No state passes between the tests, so their order
 * does not matter.
 */
#include "local_runtime/gguf/gguf.h"

#include <gtest/gtest.h>

#include "local_runtime/gguf_bytes.h"
#include "local_runtime/tiny_model.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime::gguf {
namespace {

using testing::GgufBytes;

// One accepted input with everything expected of it. The file is kept as a builder and turned into
// bytes only inside the loop, which works on const rows because bytes() is const.
struct GeometryCase {
  const char* name;
  GgufBytes file;
  // kv_bytes_per_token is written out for each row instead of being computed in the loop from the
  // other three, because the per-layer row does not follow from them. There head_count_kv is 8 for
  // {8, 0, 8, 4}, and 4 layers of 8 heads would give 8192 bytes where the right sum gives 5120.
  std::uint64_t block_count, head_count_kv, head_dim, kv_bytes_per_token;
};

// With uniform layers the expected size is layers * 2 * key/value heads * head dimension * 2, so
// the first row gives 32 * 2 * 8 * 128 * 2 = 131072. With per-layer heads the sum of the list
// takes the place of layers * heads: 8 + 0 + 8 + 4 = 20, and 20 * 2 * 64 * 2 = 5120.
TEST(GgufGeometry, ResolvesTheCacheGeometry) {
  // The rows fix where the head dimension comes from. Key and value lengths give it when present,
  // and the larger one counts, so 128 and 192 give 192; a key length alone is enough. Without
  // either, it is the embedding length over the head count, 4096 / 32 = 128. When the head count
  // is a list its first entry divides, so 1024 with {16, 8} gives 64 and not 128.
  const std::vector<GeometryCase> cases = {
      {"key and value lengths", GgufBytes().llama_geometry(), 32, 8, 128, 131072},
      {"embedding over heads", GgufBytes()
                                   .str("general.architecture", "llama")
                                   .u32("llama.block_count", 32)
                                   .u32("llama.attention.head_count_kv", 8)
                                   .u32("llama.embedding_length", 4096)
                                   .u32("llama.attention.head_count", 32),
       32, 8, 128, 32 * 2 * 8 * 128 * 2},
      {"the larger of key and value length", GgufBytes()
                                                 .str("general.architecture", "deepseek2")
                                                 .u32("deepseek2.block_count", 4)
                                                 .u32("deepseek2.attention.head_count_kv", 2)
                                                 .u32("deepseek2.attention.key_length", 128)
                                                 .u32("deepseek2.attention.value_length", 192),
       4, 2, 192, 4 * 2 * 2 * 192 * 2},
      {"64-bit values and any architecture name", GgufBytes()
                                                       .str("general.architecture", "qwen2")
                                                       .u64("qwen2.block_count", 28)
                                                       .u64("qwen2.attention.head_count_kv", 4)
                                                       .u64("qwen2.attention.key_length", 128),
       28, 4, 128, 28 * 2 * 4 * 128 * 2},
      // Layers differ: the cache is summed layer by layer (a layer without attention holds none).
      {"per-layer key/value heads", GgufBytes()
                                        .str("general.architecture", "openelm")
                                        .u32("openelm.block_count", 4)
                                        .ints("openelm.attention.head_count_kv", GgufBytes::kI32, 4, {8, 0, 8, 4})
                                        .ints("openelm.attention.head_count", GgufBytes::kU32, 4, {16, 16, 16, 8})
                                        .u32("openelm.attention.key_length", 64),
       4, 8, 64, (8 + 0 + 8 + 4) * 2 * 64 * 2},
      {"per-layer heads give the first layer's head dimension", GgufBytes()
                                                                    .str("general.architecture", "x")
                                                                    .u32("x.block_count", 2)
                                                                    .u32("x.attention.head_count_kv", 2)
                                                                    .u32("x.embedding_length", 1024)
                                                                    .ints("x.attention.head_count", GgufBytes::kU16, 2, {16, 8}),
       2, 2, 64, 2 * 2 * 2 * 64 * 2},
      // A later pair of the same key replaces the earlier one; unkept values of every shape are
      // passed over on the way (a vocabulary, nested arrays, floats, bools).
      {"skips what it does not keep", GgufBytes()
                                          .strings("tokenizer.ggml.tokens", {"<s>", "</s>", "a", "\xe2\x96\x81the"})
                                          .raw("nested", GgufBytes::kArray,
                                               GgufBytes::le(GgufBytes::kArray, 4) + GgufBytes::le(2, 8) +
                                                   GgufBytes::le(GgufBytes::kU8, 4) + GgufBytes::le(3, 8) + "abc" +
                                                   GgufBytes::le(GgufBytes::kString, 4) + GgufBytes::le(1, 8) +
                                                   GgufBytes::text("xy"))
                                          .raw("general.alignment", GgufBytes::kF64, GgufBytes::le(0, 8))
                                          .raw("general.flag", GgufBytes::kBool, "\x01")
                                          .llama_geometry()
                                          .u32("llama.block_count", 16),
       16, 8, 128, 16 * 2 * 8 * 128 * 2},
  };
  // The rows share one test body, so the trace carries the row's name into each failure message;
  // without it a failed number would not say which file produced it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = read_geometry_bytes(c.file.bytes());
    // This has to be an ASSERT, because the lines below dereference the result, which is undefined
    // when it holds an error. A refused row therefore ends the whole test, and the rows after it
    // are not run.
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_EQ(g->block_count, c.block_count);
    EXPECT_EQ(g->head_count_kv, c.head_count_kv);
    EXPECT_EQ(g->head_dim, c.head_dim);
    EXPECT_EQ(g->kv_bytes_per_token(), c.kv_bytes_per_token);
  }
}

// One refused input and its full message. It holds finished bytes, not a builder, because some
// rows damage the serialized form in ways the builder cannot express, such as a changed magic or a
// cut in the middle of a value.
struct ErrorCase {
  const char* name;
  std::string bytes;
  std::string error;
};

// Makes a key of exactly n bytes that still ends like a geometry key: ".block_count" takes 12
// bytes and the rest is padding, so 4097 gives 4085 letters and the suffix. n must be at least 12,
// since a smaller value would wrap around in the unsigned subtraction.
std::string long_key(std::size_t n) { return std::string(n - 12, 'k') + ".block_count"; }

// Messages are compared whole, so rewording one in the reader means changing it here too. The
// wording also tells which step failed: missing length or type bytes give "truncated header",
// while a text shorter than its stated length gives "truncated string".
TEST(GgufGeometry, RefusesBadFilesInWords) {
  // The cut is counted from the layout: 24 bytes of header, 8 for the key's length, 20 for
  // "general.architecture", 4 for the type, 8 for the value's length, then 2 of the 5 letters of
  // "llama". The result is 66 bytes that end after "ll".
  const std::string truncated_arch = [] {
    // The offsets below hold only while llama_geometry() appends the architecture as its first
    // pair; another pair in front would move the cut into a different field.
    std::string b = GgufBytes().llama_geometry().bytes();
    return b.substr(0, 24 + 8 + 20 + 4 + 8 + 2);  // inside the architecture's text
  }();
  // Two array rows look alike but fail at different steps. 2^62 elements of 8 bytes make 2^65,
  // which does not fit in 64 bits, so the multiplication itself is refused. 2^61 elements of 4
  // bytes make 2^63, which fits in an unsigned 64-bit number but is one more than the largest
  // signed file position, so the seek is refused. The row with only a version passes its length of
  // 8 explicitly, because a string built from the bare literal would stop at the first zero byte.
  // In the negative row, 0xFF read as a signed byte is -1.
  const std::vector<ErrorCase> cases = {
      {"magic", "GGUG" + GgufBytes().llama_geometry().bytes().substr(4), "gguf: bad magic"},
      {"version 1", GgufBytes(1).llama_geometry().bytes(), "gguf: version 1 unsupported (v2+ only)"},
      {"metadata count", GgufBytes().llama_geometry().claim_count(100001).bytes(),
       "gguf: implausible metadata count (100001)"},
      {"header cut short", std::string("GGUF\x03\x00\x00\x00", 8), "gguf: truncated header: unexpected end of file"},
      {"string cut short", truncated_arch, "gguf: truncated string: unexpected end of file"},
      {"unknown value type names the key", GgufBytes().raw("general.thing", 13, "").bytes(),
       "gguf: unknown value type for key 'general.thing'"},
      {"unknown array element type", GgufBytes().raw("a", GgufBytes::kArray, GgufBytes::le(99, 4) + GgufBytes::le(1, 8)).bytes(),
       "gguf: unknown array element type"},
      {"array size overflow",
       GgufBytes().raw("a", GgufBytes::kArray, GgufBytes::le(GgufBytes::kU64, 4) + GgufBytes::le(1ull << 62, 8)).bytes(),
       "gguf: array size overflow"},
      {"non-utf8 architecture", GgufBytes().str("general.architecture", "ll\xff").bytes(), "gguf: non-utf8 string"},
      {"overlong utf8", GgufBytes().str("general.architecture", "\xc0\xaf").bytes(), "gguf: non-utf8 string"},
      // Geometry keys of 8 or 16 bits are passed over, not kept.
      {"block count of 16 bits", GgufBytes()
                                     .str("general.architecture", "llama")
                                     .u16("llama.block_count", 32)
                                     .u32("llama.attention.head_count_kv", 8)
                                     .u32("llama.attention.key_length", 128)
                                     .bytes(),
       "gguf: no block_count in the metadata"},
      {"head count of zero", GgufBytes()
                                 .str("general.architecture", "llama")
                                 .u32("llama.block_count", 32)
                                 .u32("llama.attention.head_count_kv", 0)
                                 .u32("llama.attention.key_length", 128)
                                 .bytes(),
       "gguf: no attention.head_count_kv in the metadata"},
      {"per-layer heads all zero", GgufBytes()
                                       .str("general.architecture", "x")
                                       .u32("x.block_count", 2)
                                       .ints("x.attention.head_count_kv", GgufBytes::kU32, 4, {0, 0})
                                       .u32("x.attention.key_length", 128)
                                       .bytes(),
       "gguf: no attention.head_count_kv in the metadata"},
      {"negative per-layer heads", GgufBytes()
                                       .str("general.architecture", "x")
                                       .u32("x.block_count", 2)
                                       .ints("x.attention.head_count_kv", GgufBytes::kI8, 1, {8, 0xFF})
                                       .u32("x.attention.key_length", 128)
                                       .bytes(),
       "gguf: no attention.head_count_kv in the metadata"},
      {"key and value length of zero", GgufBytes()
                                           .str("general.architecture", "llama")
                                           .u32("llama.block_count", 32)
                                           .u32("llama.attention.head_count_kv", 8)
                                           .u32("llama.attention.key_length", 0)
                                           .u32("llama.attention.value_length", 0)
                                           .bytes(),
       "gguf: no head dimension resolvable (key/value lengths or embedding/head_count)"},
      {"embedding smaller than the head count", GgufBytes()
                                                    .str("general.architecture", "llama")
                                                    .u32("llama.block_count", 32)
                                                    .u32("llama.attention.head_count_kv", 8)
                                                    .u32("llama.embedding_length", 16)
                                                    .u32("llama.attention.head_count", 32)
                                                    .bytes(),
       "gguf: no head dimension resolvable (key/value lengths or embedding/head_count)"},
      {"empty architecture", GgufBytes()
                                 .u32("llama.block_count", 32)
                                 .u32("llama.attention.head_count_kv", 8)
                                 .u32("llama.attention.key_length", 128)
                                 .str("general.architecture", "")
                                 .bytes(),
       "gguf: no general.architecture in the metadata"},
      // A key over 4096 bytes is read as the empty key: no geometry key, its value skipped.
      {"overlong key", GgufBytes()
                           .str("general.architecture", "llama")
                           .u32(long_key(4097), 32)
                           .u32("llama.attention.head_count_kv", 8)
                           .u32("llama.attention.key_length", 128)
                           .bytes(),
       "gguf: no block_count in the metadata"},
      // A skip beyond the largest file position is refused, never taken as a backward move.
      {"64-bit string length", GgufBytes().raw("a", GgufBytes::kString, GgufBytes::le(~0ull, 8)).bytes(),
       "gguf: seek failed: offset beyond the largest file position"},
      {"array bytes beyond the largest file position",
       GgufBytes().raw("a", GgufBytes::kArray, GgufBytes::le(GgufBytes::kU32, 4) + GgufBytes::le(1ull << 61, 8)).bytes(),
       "gguf: seek failed: offset beyond the largest file position"},
      // A huge count of strings ends at the end of the bytes, not after 2^60 turns.
      {"huge string array count",
       GgufBytes().raw("a", GgufBytes::kArray, GgufBytes::le(GgufBytes::kString, 4) + GgufBytes::le(1ull << 60, 8)).bytes(),
       "gguf: truncated header: unexpected end of file"},
  };
  // Each row must fail and must fail for its own reason; checking only that there was an error
  // would let a row pass on an unrelated earlier refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = read_geometry_bytes(c.bytes);
    // Asking a result that holds a value for its error is undefined, so an input that is accepted
    // by mistake has to stop the test here.
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), c.error);
  }
}

// Pairs with the refusal table, which holds the first value past each limit: 100001 pairs and a
// key of 4097 bytes are turned down there, 100000 and 4096 pass here. Moving a limit means
// changing both places.
TEST(GgufGeometry, LimitsAtTheirEdges) {
  // 100000 pairs is the most accepted: the count passes, the missing pairs end in truncation.
  auto at_limit = read_geometry_bytes(GgufBytes().claim_count(100000).bytes());
  ASSERT_FALSE(at_limit.has_value());
  // With no pairs appended the bytes end right after the 24-byte header, so the first read of a
  // key length finds nothing. Getting this message instead of the implausible count shows that the
  // count check let 100000 through.
  EXPECT_EQ(at_limit.error(), "gguf: truncated header: unexpected end of file");

  // A key of exactly 4096 bytes is read as it stands.
  auto key_at_limit = read_geometry_bytes(GgufBytes()
                                              .str("general.architecture", "llama")
                                              .u32(long_key(4096), 32)
                                              .u32("llama.attention.head_count_kv", 8)
                                              .u32("llama.attention.key_length", 128)
                                              .bytes());
  ASSERT_TRUE(key_at_limit.has_value()) << key_at_limit.error();
  // The key starts with 4084 letters k and not with "llama", yet its value is taken as the block
  // count, so such a key is recognised by its ending and not by the architecture's name.
  EXPECT_EQ(key_at_limit->block_count, 32u);

  // Nesting deep enough to exhaust a recursive walker is refused.
  std::string nested;
  // Each level is 12 bytes, an element type of array and a count of 1, which makes 120000 bytes in
  // all. No innermost value follows, so a walker without a depth limit that got through them would
  // report truncation and not the message expected below.
  for (int i = 0; i < 10000; ++i) nested += GgufBytes::le(GgufBytes::kArray, 4) + GgufBytes::le(1, 8);
  auto deep = read_geometry_bytes(GgufBytes().raw("deep", GgufBytes::kArray, nested).bytes());
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "gguf: arrays nested too deeply");
}

// An oversized product must stick at the largest 64-bit value. If it wrapped, an absurd file could
// come out as needing little or no memory.
TEST(GgufGeometry, SaturatesAnImplausibleProduct) {
  // The three numbers alone multiply to 2^70. Wrapped to 64 bits, the product with its two factors
  // of 2 would be exactly 0.
  GgufGeometry g{1ull << 40, 1ull << 20, 1ull << 10, {}, {}};
  EXPECT_EQ(g.kv_bytes_per_token(), std::numeric_limits<std::uint64_t>::max());
  // Here a per-layer list of two entries goes with the largest possible block count. The list
  // alone would give (8 + 8) * 2 * 128 * 2 = 8192, so the expected maximum shows that a list
  // shorter than the block count does not hide the size the count claims.
  GgufGeometry layered{~0ull, 8, 128, {8, 8}, {}};
  EXPECT_EQ(layered.kv_bytes_per_token(), std::numeric_limits<std::uint64_t>::max());
}

// Covers what bytes in memory cannot: opening a path, reading through a buffer, and a file written
// by real tooling with a full vocabulary among its metadata.
TEST(GgufGeometry, ReadsARealModelFileFromDisk) {
  const auto& model = testing::tiny_model();
  ASSERT_TRUE(std::filesystem::exists(model));
  auto g = read_geometry(model);
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_EQ(g->block_count, 2u);
  EXPECT_EQ(g->head_count_kv, 2u);
  EXPECT_EQ(g->head_dim, 16u);  // 64 wide over 4 heads
  EXPECT_EQ(g->context_length, 2048u);
  // 2 layers, 2 for key and value, 2 heads, a dimension of 16 and the last factor of 2 give 256
  // bytes.
  EXPECT_EQ(g->kv_bytes_per_token(), 2u * 2 * 2 * 16 * 2);

  // The same file cut inside its vocabulary fails, whatever the buffer held before the cut.
  testing::TempDir dir;
  auto whole = testing::read_file(model);
  testing::write_file(dir.path() / "cut.gguf", whole.substr(0, 2000));
  auto cut = read_geometry(dir.path() / "cut.gguf");
  ASSERT_FALSE(cut.has_value());
  // Only the start of the message is checked, because the cut may fall inside a length or inside a
  // token's text, and those two end in different words.
  EXPECT_TRUE(cut.error().starts_with("gguf: truncated")) << cut.error();

  auto missing = read_geometry(dir.path() / "none.gguf");
  ASSERT_FALSE(missing.has_value());
  // The message carries the path as it was given and the system's own text for the error, so the
  // reader must pick up the error code before another call can change it.
  EXPECT_EQ(missing.error(), "gguf: cannot open " + (dir.path() / "none.gguf").string() + ": No such file or directory");
}

// "general.architecture" has to match as a whole, while the other keys match by their ending after
// any prefix. The bare "block_count" is refused because it has no prefix and dot in front, and
// "head_count_kv2" because text follows the known ending.
TEST(GgufGeometry, KnowsItsKeys) {
  struct Case { const char* key; bool geometry; };
  for (auto c : std::vector<Case>{{"general.architecture", true},
                                  {"llama.block_count", true},
                                  {"anything.at.all.attention.head_count_kv", true},
                                  {"gemma3.attention.head_count", true},
                                  {"x.context_length", true},
                                  {"general.architecture.extra", false},
                                  {"llama.attention.head_count_kv2", false},
                                  {"block_count", false},
                                  {"tokenizer.ggml.tokens", false}}) {
    EXPECT_EQ(is_geometry_key(c.key), c.geometry) << c.key;
  }
}

}  // namespace
}  // namespace quillmere::local_runtime::gguf
