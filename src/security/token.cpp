/*
 * Issues tokens that tie an agent and session to a whitelist snapshot until an expiry second, and
 * decodes and checks them. `issue` works out the expiry and passes it to `issue_with_exp`, which
 * serializes the payload, signs those bytes and joins both parts with a dot. On the other side
 * `check_token` has the part before the dot decoded and parsed strictly, then compares expiry and
 * snapshot, using neither key nor tag. An issuer's key is drawn at random in its constructor and
 * wiped in its destructor.
 */
#include "security/token.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "crypto/base64.h"
#include "crypto/digest.h"

namespace quillmere::security {

std::string_view deny_reason_name(DenyReason r) {
  switch (r) {
    case DenyReason::BadToken: return "BadToken";
    case DenyReason::Expired: return "Expired";
    case DenyReason::SnapshotMismatch: return "SnapshotMismatch";
    case DenyReason::AppScope: return "AppScope";
    case DenyReason::KernelLandlock: return "KernelLandlock";
    case DenyReason::NoExecutor: return "NoExecutor";
  }
  // Reached just for a value outside the enum, such as one made by a cast.
  return "BadToken";
}

std::string_view deny_reason_serialised(DenyReason r) {
  switch (r) {
    case DenyReason::BadToken: return "bad_token";
    case DenyReason::Expired: return "expired";
    case DenyReason::SnapshotMismatch: return "snapshot_mismatch";
    case DenyReason::AppScope: return "app_scope";
    case DenyReason::KernelLandlock: return "kernel_landlock";
    case DenyReason::NoExecutor: return "no_executor";
  }
  return "bad_token";
}

Result<DenyReason> decode_deny_reason(WireReader& r) {
  // 6 is the number of DenyReason values. The cast below relies on them running from 0 to 5
  // without gaps, so a new reason needs this count raised as well as a case in both name
  // functions.
  auto v = r.variant(6, "DenyReason");
  if (!v) return fail(v.error());
  return static_cast<DenyReason>(*v);
}

std::uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which as an unsigned number would be a huge
  // time and make tokens look expired.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

nlohmann::json snapshot_to_json(const SnapshotId& id) {
  nlohmann::json a = nlohmann::json::array();
  for (std::uint8_t b : id) a.push_back(b);
  return a;
}

Result<SnapshotId> snapshot_from_json(const nlohmann::json& v) {
  if (!v.is_array() || v.size() != 32) return fail("expected an array of 32 bytes");
  SnapshotId id{};
  for (std::size_t i = 0; i < 32; ++i) {
    const auto& e = v[i];
    if (!e.is_number_integer()) return fail("expected an integer 0..255");
    auto n = e.get<std::int64_t>();
    // Unsigned values are tested as uint64, because a number above the int64 range could turn
    // negative in `n`. Non-negative numbers from parsed text take this branch: 255 passes, 256
    // fails.
    if (e.is_number_unsigned()) {
      if (e.get<std::uint64_t>() > 255) return fail("expected an integer 0..255");
    } else if (n < 0 || n > 255) {
      return fail("expected an integer 0..255");
    }
    id[i] = static_cast<std::uint8_t>(n);
  }
  return id;
}

std::string CapabilityToken::payload_json() const {
  nlohmann::ordered_json j;
  j["agent_id"] = agent_id;
  j["session_id"] = session_id;
  j["snapshot_id"] = snapshot_to_json(snapshot_id);
  j["exp_secs"] = exp_secs;
  // The strict handler makes dump throw on ids that are not valid UTF-8 rather than alter them;
  // the indent of -1 gives the compact form.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

namespace {

// Parses the payload strictly: an object with all four keys once each (unknown keys ignored), or
// the array of the four values.
std::expected<CapabilityToken, DenyReason> parse_payload(std::string_view bytes) {
  constexpr auto bad = DenyReason::BadToken;
  bool duplicate = false;
  // One set of keys per open object, pushed at its start and popped at its end, so the same key in
  // two different objects is no duplicate. The parsed object holds a single value per key, which
  // is why repeats have to be caught during parsing.
  std::vector<std::set<std::string>> seen;
  auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    if (ev == nlohmann::json::parse_event_t::object_start) seen.emplace_back();
    else if (ev == nlohmann::json::parse_event_t::object_end) seen.pop_back();
    else if (ev == nlohmann::json::parse_event_t::key && !seen.empty()) {
      if (!seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), cb, false);
  if (j.is_discarded() || duplicate) return std::unexpected(bad);
  const nlohmann::json *a = nullptr, *s = nullptr, *snap = nullptr, *exp = nullptr;
  if (j.is_object()) {
    auto get = [&](const char* k) -> const nlohmann::json* {
      auto it = j.find(k);
      return it == j.end() ? nullptr : &*it;
    };
    a = get("agent_id"), s = get("session_id"), snap = get("snapshot_id"), exp = get("exp_secs");
  } else if (j.is_array() && j.size() == 4) {
    // The positions follow the field order of `payload_json`.
    a = &j[0], s = &j[1], snap = &j[2], exp = &j[3];
  } else {
    return std::unexpected(bad);
  }
  // The unsigned test refuses a negative or fractional expiry such as -1 or 12.5.
  if (!a || !s || !snap || !exp || !a->is_string() || !s->is_string() || !exp->is_number_unsigned())
    return std::unexpected(bad);
  auto id = snapshot_from_json(*snap);
  if (!id) return std::unexpected(bad);
  return CapabilityToken{a->get<std::string>(), s->get<std::string>(), *id, exp->get<std::uint64_t>()};
}

}  // namespace

std::expected<CapabilityToken, DenyReason> CapabilityToken::decode_cleartext(std::string_view token) {
  // The dot is outside the base64url alphabet, so the first one ends the payload. It must be
  // present, but what follows it is not read here.
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::unexpected(DenyReason::BadToken);
  auto payload = crypto::base64url_decode_nopad(token.substr(0, dot));
  if (!payload) return std::unexpected(DenyReason::BadToken);
  return parse_payload(*payload);
}

std::expected<CapabilityToken, DenyReason> check_token(std::string_view token, const SnapshotId& enforced,
                                                       std::uint64_t now_secs) {
  auto t = CapabilityToken::decode_cleartext(token);
  if (!t) return t;
  // With exp_secs 100 a token passes at 99 and is expired at 100.
  if (now_secs >= t->exp_secs) return std::unexpected(DenyReason::Expired);
  if (t->snapshot_id != enforced) return std::unexpected(DenyReason::SnapshotMismatch);
  return t;
}

TokenIssuer::TokenIssuer() {
  // Aborting keeps an issuer with a predictable key from coming into being.
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) std::abort();  // no secure randomness
}

// OPENSSL_cleanse is used because a plain memset on memory about to go out of use may be optimized
// away.
TokenIssuer::~TokenIssuer() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::array<std::uint8_t, 32> TokenIssuer::sign(std::string_view data) const { return crypto::hmac_sha256(key_, data); }

std::string TokenIssuer::issue_with_exp(std::string_view agent_id, std::string_view session_id,
                                        const SnapshotId& snapshot, std::uint64_t exp_secs) const {
  CapabilityToken t{std::string(agent_id), std::string(session_id), snapshot, exp_secs};
  const std::string payload = t.payload_json();
  // The tag covers the raw JSON bytes, not their base64url text, so whoever verifies it has to
  // decode the payload first and sign exactly those bytes.
  const auto tag = sign(payload);
  return crypto::base64url_encode_nopad(payload) + "." +
         crypto::base64url_encode_nopad(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
}

std::string TokenIssuer::issue(std::string_view agent_id, std::string_view session_id, const SnapshotId& snapshot,
                               std::chrono::duration<double> lifetime) const {
  const std::uint64_t now = unix_now_secs();
  // With 0.0 as the first argument, max turns a negative or NaN lifetime into 0, and floor drops
  // the fraction. At now = 1000, 2.9 seconds gives expiry 1002, and -5 gives 1000, which
  // `check_token` treats as expired within that same second.
  const double secs = std::floor(std::max(0.0, lifetime.count()));
  // The comparison is made in double before the cast, since converting a double outside the uint64
  // range is undefined. An infinite lifetime thus ends at the largest uint64 value.
  const double room = static_cast<double>(std::numeric_limits<std::uint64_t>::max() - now);
  std::uint64_t exp = secs >= room ? std::numeric_limits<std::uint64_t>::max() : now + static_cast<std::uint64_t>(secs);
  return issue_with_exp(agent_id, session_id, snapshot, exp);
}

}  // namespace quillmere::security
