// Capability tokens: text form, strict decoding and the checker's rule at the expiry second.
#include <gtest/gtest.h>

#include <limits>

#include "crypto/base64.h"
#include "security/token.h"

namespace quillmere::security {
namespace {

// Issues, decodes and checks capability tokens. A token is two unpadded base64url parts joined by
// a dot: a JSON payload and a 32-byte tag computed over that JSON. The tests go from the exact
// text through malformed payloads to the order in which expiry and snapshot are judged. Snapshot
// ids made of one repeated byte let a test tell them apart by a single number.
SnapshotId snap(std::uint8_t b) {
  SnapshotId s{};
  s.fill(b);
  return s;
}

// The part after the dot is filler: decode_cleartext accepts it, so a test can vary the payload
// alone.
std::string payload_token(std::string_view json) { return crypto::base64url_encode_nopad(json) + ".tag"; }

TEST(Token, TextFormAndRoundTrip) {
  TokenIssuer issuer;
  const std::string t = issuer.issue_with_exp("ada", "s-1", snap(1), 1700000000);
  const auto dot = t.find('.');
  ASSERT_NE(dot, std::string::npos);
  EXPECT_EQ(t.find('.', dot + 1), std::string::npos);
  // 32 bytes are 256 bits, which at 6 bits a character need 43 characters.
  EXPECT_EQ(t.size() - dot - 1, 43u);
  auto payload = crypto::base64url_decode_nopad(t.substr(0, dot));
  ASSERT_TRUE(payload);
  std::string snap_json = "[";
  for (int i = 0; i < 32; ++i) snap_json += i ? ",1" : "1";
  snap_json += "]";
  // Compared as text, because key order and spacing are part of the bytes the tag is computed
  // over.
  EXPECT_EQ(*payload, R"({"agent_id":"ada","session_id":"s-1","snapshot_id":)" + snap_json + R"(,"exp_secs":1700000000})");
  auto tag = crypto::base64url_decode_nopad(t.substr(dot + 1));
  ASSERT_TRUE(tag);
  // The tag covers the decoded JSON, not its base64url form.
  auto expected = issuer.sign(*payload);
  EXPECT_EQ(*tag, std::string(reinterpret_cast<const char*>(expected.data()), 32));
  auto back = CapabilityToken::decode_cleartext(t);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (CapabilityToken{"ada", "s-1", snap(1), 1700000000}));
  // Equal input gives equal tokens from one issuer, so nothing random goes into them.
  EXPECT_EQ(issuer.issue_with_exp("ada", "s-1", snap(1), 5), issuer.issue_with_exp("ada", "s-1", snap(1), 5));
}

TEST(Token, MalformedIsBadToken) {
  CapabilityToken t{"a", "s", snap(2), 10};
  const std::string good = t.payload_json();
  // Text faults come first, then payload faults. The seventh case cuts off the closing brace and
  // adds a second exp_secs: a repeated key is refused instead of the last one winning.
  const std::string cases[] = {
      "no-dot-here",
      crypto::base64url_encode_nopad(good) + "=.x",
      "ab+c.x",
      payload_token("not json"),
      payload_token(R"({"agent_id":"a","session_id":"s","snapshot_id":[1,2]})"),
      payload_token(R"({"agent_id":"a","agent_id":"b","session_id":"s","snapshot_id":[],"exp_secs":1})"),
      payload_token(good.substr(0, good.size() - 1) + R"(,"exp_secs":2})"),
      payload_token(R"({"agent_id":"a","session_id":"s","exp_secs":1})"),
  };
  for (const auto& c : cases) {
    auto r = CapabilityToken::decode_cleartext(c);
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error(), DenyReason::BadToken) << c;
  }
  // Unknown keys are ignored; the array form reads too.
  std::string extra = good;
  // Position 1 is just behind the opening brace, so the unknown key comes first.
  extra.insert(1, R"("x":1,)");
  EXPECT_TRUE(CapabilityToken::decode_cleartext(payload_token(extra)));
  // The array follows the key order of the payload.
  nlohmann::json arr = {"a", "s", snapshot_to_json(snap(2)), 10};
  EXPECT_TRUE(CapabilityToken::decode_cleartext(payload_token(arr.dump())));
  // Non-zero unused bits in the last character.
  std::string text = crypto::base64url_encode_nopad("ab");  // "YWI"
  // Two bytes fill 16 of the 18 bits in three characters. 'I' is 8 and 'J' is 9, so the change
  // sets one of the two spare bits; accepting it would give the same bytes two spellings.
  text.back() = 'J';
  EXPECT_FALSE(crypto::base64url_decode_nopad(text));
}

TEST(Token, ExpiryAtTheSecondThenSnapshot) {
  TokenIssuer issuer;
  const std::string t = issuer.issue_with_exp("a", "s", snap(3), 1000);
  EXPECT_TRUE(check_token(t, snap(3), 999));
  auto at = check_token(t, snap(3), 1000);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error(), DenyReason::Expired);
  // Both checks would fail here, and expiry is the one reported.
  auto both = check_token(t, snap(4), 1000);
  EXPECT_EQ(both.error(), DenyReason::Expired);
  auto other = check_token(t, snap(4), 999);
  EXPECT_EQ(other.error(), DenyReason::SnapshotMismatch);
}

TEST(Token, LifetimeWholeSecondsAndSaturation) {
  TokenIssuer issuer;
  // The clock is read on both sides of the call, so a second ticking over in between cannot fail
  // the test. The fraction of 3600.9 is dropped.
  const auto before = unix_now_secs();
  auto t = CapabilityToken::decode_cleartext(issuer.issue("a", "s", snap(0), std::chrono::duration<double>(3600.9)));
  const auto after = unix_now_secs();
  ASSERT_TRUE(t);
  EXPECT_GE(t->exp_secs, before + 3600);
  EXPECT_LE(t->exp_secs, after + 3600);
  // Far more seconds than 64 bits can hold: the expiry stops at the maximum and does not wrap
  // round to an early time.
  auto far = CapabilityToken::decode_cleartext(issuer.issue("a", "s", snap(0), std::chrono::duration<double>(1e30)));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->exp_secs, std::numeric_limits<std::uint64_t>::max());
}

TEST(Token, ReasonNames) {
  EXPECT_EQ(deny_reason_name(DenyReason::SnapshotMismatch), "SnapshotMismatch");
  EXPECT_EQ(deny_reason_serialised(DenyReason::KernelLandlock), "kernel_landlock");
  // The length is given because the literal contains zero bytes; without it the string would end
  // after one byte and the reader would lack a full four-byte value.
  WireReader r(std::string("\x06\0\0\0", 4));
  EXPECT_FALSE(decode_deny_reason(r));
}

}  // namespace
}  // namespace quillmere::security
