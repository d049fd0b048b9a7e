// The response envelope that many UI commands answer with, its builders, the read result of
// identity Markdown documents and the approval proof the UI sends with guarded writes.
//
// Serialised envelope: {"ok", "data"?, "error"?, "meta"} in that order; "data" and "error" are
// left out when absent (a present null data is written as null). api_ok gives ok=true with data,
// api_error gives ok=false with error; nothing else is produced. The builders never fail.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.h"
#include "utils/result.h"

namespace quillmere::utils {

using Json = nlohmann::ordered_json;

struct ApiErrorBody {
  std::string code;
  std::string message;
  Json details;  // null when the caller has none; always written
};

struct ApiResponseMeta {
  std::string request_id;  // "req-<nanoseconds since the epoch>"
  std::string ts;          // whole seconds since the epoch, as text
};

struct ApiResponse {
  bool ok = false;
  std::optional<Json> data;
  std::optional<ApiErrorBody> error;
  ApiResponseMeta meta;
};

Json to_json(const ApiErrorBody& body);
Json to_json(const ApiResponseMeta& meta);
Json to_json(const ApiResponse& response);

// "req-" + nanoseconds since the Unix epoch; "req-0" when the clock is before the epoch.
std::string now_request_id();
// Whole seconds since the Unix epoch; fails with "System clock error: ..." before the epoch.
Result<std::string> now_unix_timestamp_string();

ApiResponse api_ok(Json data);
ApiResponse api_error(std::string_view code, std::string_view message, Json details = nullptr);

// The Markdown text of an identity document with its last update stamp and author.
struct IdentityMdRead {
  std::string md_text;
  std::optional<std::string> updated_at;
  std::optional<std::string> updated_by;
};
Json to_json(const IdentityMdRead& read);

struct ApprovalProof {
  std::string approved_by;
  std::string approved_at;
  std::optional<std::string> approval_token;
  bool operator==(const ApprovalProof&) const = default;
};

// Reads a proof from a JSON object ({approved_by, approved_at, approval_token?}; unknown keys are
// ignored) or from an array [approved_by, approved_at, approval_token|null]. Fails on a missing
// key, a value of the wrong type or an array of another length; read from text (or as a command
// argument through the codec), a key given twice fails too.
Result<ApprovalProof> approval_proof_from_json(const nlohmann::json& value);
Result<ApprovalProof> approval_proof_from_json(const Json& value);

// Nothing when the proof is present with non-blank approved_by and approved_at; otherwise the
// first failing check's text. The token is not inspected and approved_at is not parsed.
Status validate_approval(const std::optional<ApprovalProof>& proof);

// nlohmann conversions, so command glue can answer with these records directly.
void to_json(nlohmann::json& j, const ApiResponse& response);
void to_json(nlohmann::ordered_json& j, const ApiResponse& response);
void to_json(nlohmann::json& j, const IdentityMdRead& read);
void to_json(nlohmann::ordered_json& j, const IdentityMdRead& read);

}  // namespace quillmere::utils

template <>
struct quillmere::codec::RecordTraits<quillmere::utils::ApprovalProof> {
  using P = quillmere::utils::ApprovalProof;
  static constexpr std::string_view name = "ApprovalProof";
  static constexpr auto fields = std::tuple{
      codec::field("approved_by", &P::approved_by),
      codec::field("approved_at", &P::approved_at),
      codec::field("approval_token", &P::approval_token).optional().array_required(),
  };
};
