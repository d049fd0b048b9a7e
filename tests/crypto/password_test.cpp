/*
 * Checks the Argon2id password code against libargon2 itself, so that stored verifiers and derived
 * keys agree with a standard implementation. hash_password makes a salted string that
 * verify_password reads back, while derive_master_key turns a password and a caller's Salt into
 * key bytes. The Salt travels as text through encode_salt and decode_salt, and decoding rejects
 * both broken Base64 and a wrong length.
 */
#include "crypto/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace quillmere::crypto {
namespace {

TEST(Password, HashesAreSaltedPhcStringsThatLibargon2Verifies) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Unpadded Base64 fixes the lengths: 16 salt bytes are 128 bits, so 22 characters, and 32 hash
  // bytes are 256 bits, so 43.
  const std::regex phc(R"(^\$argon2id\$v=19\$m=65536,t=3,p=4\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)");
  EXPECT_TRUE(std::regex_match(*a, phc)) << *a;
  for (const auto& h : {*a, *b}) {
    EXPECT_EQ(argon2id_verify(h.c_str(), "correct horse", 13), ARGON2_OK);
    EXPECT_NE(argon2id_verify(h.c_str(), "correct horsf", 13), ARGON2_OK);
    EXPECT_TRUE(verify_password("correct horse", h));
    EXPECT_FALSE(verify_password("correct horsf", h));
  }
}

TEST(Password, VerifiesWithTheParametersTheStringCarries) {
  // A verifier made by libargon2 itself with other parameters, and other variants.
  const char salt[] = "0123456789abcdef";
  struct Case {
    argon2_type type;
    uint32_t t, m, p;
  };
  for (const Case c : {Case{Argon2_id, 1, 1024, 1}, Case{Argon2_id, 2, 4096, 2}, Case{Argon2_i, 2, 1024, 1}}) {
    char encoded[256];
    ASSERT_EQ(argon2_hash(c.t, c.m, c.p, "pw", 2, salt, 16, nullptr, 32, encoded, sizeof encoded, c.type,
                          ARGON2_VERSION_13),
              ARGON2_OK);
    EXPECT_TRUE(verify_password("pw", encoded)) << encoded;
    EXPECT_FALSE(verify_password("pW", encoded)) << encoded;
  }
}

TEST(Password, AnythingButAMatchingVerifierIsFalse) {
  auto good = hash_password("pw");
  ASSERT_TRUE(good);
  // The last case puts a valid verifier in front of a NUL byte: a check that stopped at the NUL
  // would accept it. The one-character std::string is needed because appending a literal NUL as a
  // C string adds nothing.
  const std::string cases[] = {
      "",
      "not a phc string",
      "$argon2id$v=19$m=65536,t=3,p=4$",
      "$bcrypt$whatever",
      good->substr(0, good->size() - 2),
      *good + std::string(1, '\0') + "junk",
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_password("pw", c)) << c;
}

TEST(Password, DerivationIsDeterministicAndSaltBound) {
  Salt salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  auto k1 = derive_master_key("pässwörd", salt);
  auto k2 = derive_master_key("pässwörd", salt);
  // Flipping the low bit turns byte 0 from 0 into 1 for k3; the second flip below restores it, so
  // the raw hash uses the salt of k1.
  salt[0] ^= 1;
  auto k3 = derive_master_key("pässwörd", salt);
  ASSERT_TRUE(k1 && k2 && k3);
  EXPECT_TRUE(keys_equal(k1->view(), k2->view()));
  EXPECT_FALSE(keys_equal(k1->view(), k3->view()));
  // The key is the raw Argon2id output of the configured parameters.
  salt[0] ^= 1;
  uint8_t raw[32];
  ASSERT_EQ(argon2id_hash_raw(3, 65536, 4, "pässwörd", std::strlen("pässwörd"), salt.data(), 16, raw, 32), ARGON2_OK);
  EXPECT_EQ(std::memcmp(raw, k1->view().data(), 32), 0);
}

TEST(Salt, TextFormsAndDecodingErrors) {
  const Salt salt = random_salt();
  const std::string text = encode_salt(salt);
  EXPECT_EQ(text.size(), 24u);
  EXPECT_TRUE(text.ends_with("=="));
  auto back = decode_salt(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, salt);
  const std::string id = generate_device_id();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_TRUE(id.ends_with("=="));
  EXPECT_NE(id, generate_device_id());

  struct Case {
    std::string text;
    std::string error_start;
  };
  // Sixteen characters without padding decode to 12 bytes, which is valid Base64 but breaks the
  // length rule; the 22-character case has lost its padding and fails in the decoder.
  const Case cases[] = {
      {text.substr(0, 22), "Failed to decode key_salt (base64): "},
      {"!!!!", "Failed to decode key_salt (base64): "},
      {"AAAAAAAAAAAAAAAA", "key_salt must be 16 bytes, got 12 bytes"},
      {"", "key_salt must be 16 bytes, got 0 bytes"},
  };
  for (const auto& c : cases) {
    auto r = decode_salt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
}

}  // namespace
}  // namespace quillmere::crypto
