/*
 * Pins down the byte layout of sealed blobs, the errors given when one cannot be opened, and the
 * strict base64 decoder. Sealing is checked against a separate AES-GCM implementation as well as
 * the project's own decryption, so a mistake shared by both directions cannot hide. Failure cases
 * run through the copying and the in-place variants, which must agree down to the error text. Keys
 * come from a small generator, which keeps the tests repeatable, while the nonce differs with each
 * seal.
 */
#include "crypto/blob.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "support/independent_open.h"

namespace quillmere::crypto {
namespace {

// Fills the key with consecutive bytes starting at fill, wrapping past 255. Keys made from
// neighbouring values, such as 3 and 4, therefore differ in every byte.
MasterKey key_of(std::uint8_t fill) {
  MasterKey k;
  for (size_t i = 0; i < kKeySize; ++i) k.data()[i] = static_cast<std::uint8_t>(fill + i);
  return k;
}

std::optional<std::string> independent_open(const std::string& blob, KeyView key) {
  return quillmere::testing::independent_open(blob, key.data());
}

TEST(Blob, LayoutOpensWithAnIndependentAesGcmDecryption) {
  const MasterKey key = key_of(1);
  // The sizes cover empty input, both sides of the 16-byte AES block boundary, and one mebibyte.
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{1000}, size_t{1 << 20}}) {
    std::string plain(size, '\0');
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + 3);
    const std::string blob = encrypt_bytes(plain, key.view());
    // The fixed overhead of 35 bytes is 6 of magic, 1 of version, 12 of nonce and 16 of tag, so
    // 1000 bytes of text make a blob of 1035.
    ASSERT_EQ(blob.size(), 35 + size);
    EXPECT_EQ(blob.substr(0, 6), "QMENC1");
    EXPECT_EQ(static_cast<unsigned char>(blob[6]), 1);
    EXPECT_EQ(independent_open(blob, key.view()), plain) << size;
    EXPECT_EQ(decrypt_bytes(blob, key.view()), plain);
    EXPECT_EQ(decrypt_bytes_in_place(blob, key.view()), plain);
  }
}

TEST(Blob, FreshNonceEverySeal) {
  const MasterKey key = key_of(2);
  const std::string a = encrypt_bytes("same text", key.view());
  const std::string b = encrypt_bytes("same text", key.view());
  // The nonce occupies bytes 7 to 18. Repeating one under the same key would break GCM's secrecy
  // and its authentication, so equal texts must still get different nonces.
  EXPECT_NE(a.substr(7, 12), b.substr(7, 12));
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt_bytes(a, key.view()), "same text");
  EXPECT_EQ(decrypt_bytes(b, key.view()), "same text");
}

// Checks run in a fixed order: length, magic, version, then authentication. Each case fails at one
// stage after passing those before it, which settles the message it gets.
TEST(Blob, DecryptionFailuresInTheirOrder) {
  const MasterKey key = key_of(3);
  const std::string good = encrypt_bytes("payload of a test", key.view());
  const std::string too_short = "Encrypted blob is too short (truncated header or tag).";
  const std::string bad_magic = "Invalid magic bytes: not a Quillmere encrypted blob.";
  const std::string tampered = "AES-GCM decryption failed (tamper or wrong key): ";
  auto with_byte = [&](size_t at, char value) {
    std::string b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    std::string name;
    std::string input;
    std::string error_start;
  };
  // Twenty wrong bytes report the length and not the magic, since length comes first. The good
  // blob is 17 + 35 = 52 bytes, so cutting one leaves 51, enough to pass the length check and fail
  // only at the tag.
  const std::vector<Case> cases = {
      {"empty", "", too_short},
      {"34 bytes with the magic", good.substr(0, 34), too_short},
      {"20 bytes of something else", std::string(20, 'x'), too_short},
      {"magic flipped", with_byte(0, 'X'), bad_magic},
      {"plain JSON of 40 bytes", std::string(R"({"a":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})"), bad_magic},
      {"version 2", with_byte(6, 2), "Unsupported Quillmere encryption version: 2 (expected 1)"},
      {"version 0", with_byte(6, 0), "Unsupported Quillmere encryption version: 0 (expected 1)"},
      {"tag cut off", good.substr(0, good.size() - 1), tampered},
  };
  for (const auto& c : cases) {
    auto r = decrypt_bytes(c.input, key.view());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.name << ": " << r.error();
    auto in_place = decrypt_bytes_in_place(c.input, key.view());
    ASSERT_FALSE(in_place) << c.name;
    EXPECT_EQ(in_place.error(), r.error()) << c.name;
  }
  // Any flipped bit from the nonce on, and any other key, fails authentication.
  for (size_t at = 7; at < good.size(); ++at) {
    // XOR with 1 is sure to change the byte. The loop starts at 7 because damage to the magic or
    // version is reported with messages of its own.
    auto r = decrypt_bytes(with_byte(at, static_cast<char>(good[at] ^ 0x01)), key.view());
    ASSERT_FALSE(r) << at;
    EXPECT_TRUE(r.error().starts_with(tampered)) << at;
  }
  auto other = decrypt_bytes(good, key_of(4).view());
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().starts_with(tampered));
}

// Only the first six bytes count. The bare magic passes though it could never be opened, and the
// magic further inside a text does not.
TEST(Blob, LooksSealedOnlyByTheMagic) {
  EXPECT_TRUE(looks_sealed("QMENC1"));
  EXPECT_TRUE(looks_sealed("QMENC1 but plain"));
  EXPECT_FALSE(looks_sealed("QMENC"));
  EXPECT_FALSE(looks_sealed("{\"QMENC1\":1}"));
}

TEST(Base64, StrictCanonicalDecoding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Padding leaves unused bits that must be zero. In "QQ==" the second Q is 010000 and its low
  // four bits are clear; in "QR==" the R is 010001, so a stray 1 remains and the text is refused.
  const Case cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"QQ", std::nullopt},      // padding missing
      {"QR==", std::nullopt},    // stray trailing bits
      {"QUJ=", std::nullopt},    // stray trailing bits
      {"QQ=A", std::nullopt},    // padding inside
      {"Q===", std::nullopt},    // too much padding
      {"-_-_", std::nullopt},    // URL-safe alphabet
      {"QU JD", std::nullopt},   // whitespace
      {"QUJD\n", std::nullopt},  // newline
      {"QUJDQUI=", std::string("ABCAB")},
      {"QUJDQU*D", std::nullopt},  // bad character after a whole group
      {"QUJDQ===", std::nullopt},  // too much padding after a whole group
      // Long texts go eight characters at a time: a fault in either half of a later block, and
      // a tail that is not a whole block.
      {"QUJDQUJDQUJDQUJDQUI=", std::string("ABCABCABCABCAB")},
      {"QUJDQUJDQUJDQUJDQUJD", std::string("ABCABCABCABCABC")},
      {"QUJDQUJDQUJD*UJDQUJD", std::nullopt},
      {"QUJDQUJDQUJDQUJ\\QUJD", std::nullopt},
      {"QUJDQUJDQU=DQUJDQUJD", std::nullopt},
      {"QUJDQUJDQUJDQUJDQ===", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.bytes) << c.text;
      // Encoding gives back the exact input, so each byte string has a single accepted spelling.
      EXPECT_EQ(base64_encode(*r), c.text);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
    // Decoding over the text's own storage accepts and refuses the same texts, with the same words.
    std::string in_place = c.text;
    auto st = base64_decode_in_place(in_place);
    ASSERT_EQ(st.has_value(), r.has_value()) << c.text;
    if (r) EXPECT_EQ(in_place, *r) << c.text;
    else EXPECT_EQ(st.error(), r.error()) << c.text;
  }
}

}  // namespace
}  // namespace quillmere::crypto
