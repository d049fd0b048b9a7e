// The identity audit log <data>/system/audit/ivra_audit_events.jsonl (JSON Lines, clear text,
// append-only) and its listing command. Listing streams the file and keeps only the newest
// `limit` (at most 200) matching events, so memory does not grow with the log.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::security {

std::filesystem::path ivra_audit_log_path(const std::filesystem::path& data_dir);

// One compact JSON line, written with one append.
Status append_ivra_audit_event(const std::filesystem::path& data_dir, const nlohmann::ordered_json& event);

// The command body: `req` is the request record ({"filter": ...} or [filter]); the answer is the
// ApiResponse envelope. A request that does not read is an error (the call fails).
Result<nlohmann::json> list_ivra_audit_events(const nlohmann::ordered_json& req);

}  // namespace quillmere::security
