/*
 * Builds response records and converts them to JSON. api_ok and api_error stamp a record through
 * fresh_meta, and the one-argument to_json functions nest the error and meta objects inside the
 * envelope. The two-argument overloads adapt that result to nlohmann's conversion hook. Approval
 * proofs travel the other way: the codec decodes them, and validate_approval checks the contents
 * of a decoded one.
 */
#include "utils/api_response.h"

#include <chrono>
#include <fmt/format.h>

#include "codec/nlohmann_bridge.h"
#include "utils/text.h"

namespace quillmere::utils {

Json to_json(const ApiErrorBody& body) {
  Json j = Json::object();
  j["code"] = body.code;
  j["message"] = body.message;
  j["details"] = body.details;
  return j;
}

Json to_json(const ApiResponseMeta& meta) {
  Json j = Json::object();
  j["request_id"] = meta.request_id;
  j["ts"] = meta.ts;
  return j;
}

Json to_json(const ApiResponse& response) {
  // Json keeps insertion order, so the order of these assignments is the order of the written
  // keys.
  Json j = Json::object();
  j["ok"] = response.ok;
  if (response.data) j["data"] = *response.data;
  if (response.error) j["error"] = to_json(*response.error);
  j["meta"] = to_json(response.meta);
  return j;
}

std::string now_request_id() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Ids are only as distinct as the clock's ticks: two calls within one tick get the same id.
  return ns > 0 ? fmt::format("req-{}", ns) : std::string("req-0");
}

Result<std::string> now_unix_timestamp_string() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return fail("System clock error: second time provided was later than self");
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

namespace {
ApiResponseMeta fresh_meta() {
  ApiResponseMeta meta;
  meta.request_id = now_request_id();
  // Seconds are truncated: 1.5 s after the epoch gives "1" beside "req-1500000000". Each stamp
  // reads the clock itself, so the two can straddle a second.
  meta.ts = now_unix_timestamp_string().value_or("0");
  return meta;
}
}  // namespace

ApiResponse api_ok(Json data) {
  ApiResponse r;
  r.ok = true;
  r.data = std::move(data);
  r.meta = fresh_meta();
  return r;
}

ApiResponse api_error(std::string_view code, std::string_view message, Json details) {
  ApiResponse r;
  r.ok = false;
  r.error = ApiErrorBody{std::string(code), std::string(message), std::move(details)};
  r.meta = fresh_meta();
  return r;
}

Json to_json(const IdentityMdRead& read) {
  Json j = Json::object();
  j["md_text"] = read.md_text;
  // An absent stamp is written as null, unlike the envelope's absent members, which are left out.
  j["updated_at"] = read.updated_at ? Json(*read.updated_at) : Json(nullptr);
  j["updated_by"] = read.updated_by ? Json(*read.updated_by) : Json(nullptr);
  return j;
}

Result<ApprovalProof> approval_proof_from_json(const nlohmann::json& value) {
  return codec::decode<ApprovalProof>(codec::from_json(value));
}
Result<ApprovalProof> approval_proof_from_json(const Json& value) {
  return codec::decode<ApprovalProof>(codec::from_json(value));
}

// nlohmann::json sorts its keys, so this form comes out as data, error, meta, ok; the ordered_json
// overload keeps the envelope's order.
void to_json(nlohmann::json& j, const ApiResponse& response) { j = nlohmann::json(to_json(response)); }
void to_json(nlohmann::ordered_json& j, const ApiResponse& response) { j = to_json(response); }
void to_json(nlohmann::json& j, const IdentityMdRead& read) { j = nlohmann::json(to_json(read)); }
void to_json(nlohmann::ordered_json& j, const IdentityMdRead& read) { j = to_json(read); }

Status validate_approval(const std::optional<ApprovalProof>& proof) {
  if (!proof) return fail("Approval proof is required.");
  // An approved_by of spaces alone trims to nothing and fails here, before approved_at is looked
  // at.
  if (trim_whitespace(proof->approved_by).empty()) return fail("approval.approved_by cannot be empty.");
  if (trim_whitespace(proof->approved_at).empty()) return fail("approval.approved_at cannot be empty.");
  return {};
}

}  // namespace quillmere::utils
