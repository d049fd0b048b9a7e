// Capability tokens: one agent session bound to one whitelist snapshot until an expiry second.
//
// Text form: base64url(payload JSON) "." base64url(HMAC-SHA-256(key, payload JSON)), both without
// padding. The payload is compact JSON with exactly "agent_id", "session_id", "snapshot_id" (32
// integers) and "exp_secs", in that order. The issuer's key lives only in its process's memory.
// Checkers (the executor child) hold no key: they decode, test the expiry and compare snapshots.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "security/whitelist.h"
#include "security/wire.h"

namespace quillmere::security {

enum class DenyReason : std::uint8_t {
  BadToken = 0,
  Expired = 1,
  SnapshotMismatch = 2,
  AppScope = 3,
  KernelLandlock = 4,
  NoExecutor = 5,
};
// "BadToken", "Expired", ... (for people: logs, error texts).
std::string_view deny_reason_name(DenyReason r);
// "bad_token", "expired", ... (JSON).
std::string_view deny_reason_serialised(DenyReason r);
Result<DenyReason> decode_deny_reason(WireReader& r);

// Whole seconds since the epoch from the wall clock; 0 before the epoch.
std::uint64_t unix_now_secs();

// The JSON array of 32 integers, and its strict reading (exactly 32 integers 0..255).
nlohmann::json snapshot_to_json(const SnapshotId& id);
Result<SnapshotId> snapshot_from_json(const nlohmann::json& v);

struct CapabilityToken {
  std::string agent_id;
  std::string session_id;
  SnapshotId snapshot_id{};
  std::uint64_t exp_secs = 0;

  // The payload bytes, compact JSON in field order.
  std::string payload_json() const;
  // Reads the payload part of a token without looking at the tag; BadToken for anything malformed.
  static std::expected<CapabilityToken, DenyReason> decode_cleartext(std::string_view token);
  bool operator==(const CapabilityToken&) const = default;
};

// The checker's rule: decodable, not expired at `now_secs` (expired when now >= exp_secs), made
// for `enforced`. Expiry is tested before the snapshot.
std::expected<CapabilityToken, DenyReason> check_token(std::string_view token, const SnapshotId& enforced,
                                                       std::uint64_t now_secs);

class TokenIssuer {
 public:
  TokenIssuer();  // a fresh random 32-byte key
  ~TokenIssuer();
  TokenIssuer(const TokenIssuer&) = delete;
  TokenIssuer& operator=(const TokenIssuer&) = delete;

  std::array<std::uint8_t, 32> sign(std::string_view data) const;
  std::string issue_with_exp(std::string_view agent_id, std::string_view session_id, const SnapshotId& snapshot,
                             std::uint64_t exp_secs) const;
  // exp_secs = now + whole seconds of lifetime, saturating.
  std::string issue(std::string_view agent_id, std::string_view session_id, const SnapshotId& snapshot,
                    std::chrono::duration<double> lifetime) const;

 private:
  std::array<std::uint8_t, 32> key_{};
};

}  // namespace quillmere::security
