#include "utils/api_response.h"

#include <chrono>
#include <fmt/format.h>

#include "utils/text.h"

namespace quillmere::utils {

namespace {

// The error texts follow the wording the UI has always received for malformed arguments.
template <class J>
std::string describe_unexpected(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.template get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

template <class J>
Result<std::string> required_string(const J& v) {
  if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", describe_unexpected(v)));
  return v.template get<std::string>();
}

template <class J>
Result<std::optional<std::string>> optional_string(const J& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = required_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

template <class J>
Result<ApprovalProof> proof_from(const J& value) {
  ApprovalProof proof;
  if (value.is_array()) {
    if (value.size() < 3) {
      return fail(fmt::format("invalid length {}, expected struct ApprovalProof with 3 elements", value.size()));
    }
    if (value.size() > 3) return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    auto by = required_string(value[0]);
    if (!by) return std::unexpected(by.error());
    auto at = required_string(value[1]);
    if (!at) return std::unexpected(at.error());
    auto token = optional_string(value[2]);
    if (!token) return std::unexpected(token.error());
    return ApprovalProof{std::move(*by), std::move(*at), std::move(*token)};
  }
  if (!value.is_object()) {
    return fail(fmt::format("invalid type: {}, expected struct ApprovalProof", describe_unexpected(value)));
  }
  for (const char* key : {"approved_by", "approved_at"}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(fmt::format("missing field `{}`", key));
    auto s = required_string(*it);
    if (!s) return std::unexpected(s.error());
    (std::string_view(key) == "approved_by" ? proof.approved_by : proof.approved_at) = std::move(*s);
  }
  if (auto it = value.find("approval_token"); it != value.end()) {
    auto token = optional_string(*it);
    if (!token) return std::unexpected(token.error());
    proof.approval_token = std::move(*token);
  }
  return proof;
}

}  // namespace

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
  j["updated_at"] = read.updated_at ? Json(*read.updated_at) : Json(nullptr);
  j["updated_by"] = read.updated_by ? Json(*read.updated_by) : Json(nullptr);
  return j;
}

Result<ApprovalProof> approval_proof_from_json(const nlohmann::json& value) { return proof_from(value); }
Result<ApprovalProof> approval_proof_from_json(const Json& value) { return proof_from(value); }

Status validate_approval(const std::optional<ApprovalProof>& proof) {
  if (!proof) return fail("Approval proof is required.");
  if (trim_whitespace(proof->approved_by).empty()) return fail("approval.approved_by cannot be empty.");
  if (trim_whitespace(proof->approved_at).empty()) return fail("approval.approved_at cannot be empty.");
  return {};
}

}  // namespace quillmere::utils
