// The identity audit log <data>/system/audit/ivra_audit_events.jsonl (JSON Lines, clear text,
// append-only) and its listing command. Listing streams the file and keeps only the newest
// `limit` (at most 200) matching events, so memory does not grow with the log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "codec/record.h"
#include "codec/value.h"
#include "utils/result.h"

namespace quillmere::security {

std::filesystem::path ivra_audit_log_path(const layout::DataDir& data_dir);

// One compact JSON line, written with one append.
Status append_ivra_audit_event(const layout::DataDir& data_dir, const nlohmann::ordered_json& event);

// The listing's request: the filter (an object of "limit", "event_type" and "target_kind"; any
// other value, or none, filters nothing).
struct ListIvraAuditEventsRequest {
  std::optional<codec::Value> filter;
};

// The command body; the answer is the ApiResponse envelope.
Result<nlohmann::json> list_ivra_audit_events(const ListIvraAuditEventsRequest& req);
// The same from the request's JSON ({"filter": ...} or [filter]); a request that does not read
// as the record is an error in the reader's words.
Result<nlohmann::json> list_ivra_audit_events(const nlohmann::ordered_json& req);

}  // namespace quillmere::security

namespace quillmere::codec {

template <>
struct RecordTraits<security::ListIvraAuditEventsRequest> {
  using T = security::ListIvraAuditEventsRequest;
  static constexpr std::string_view name = "ListIvraAuditEventsRequest";
  static constexpr auto fields = std::tuple{field("filter", &T::filter).optional()};
};

}  // namespace quillmere::codec
