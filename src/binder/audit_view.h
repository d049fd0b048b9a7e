// The read side of the file-operation audit log for the window: every operation the executor
// routing decided (allowed or denied), filtered by session and agent, as flat display rows. It
// reads <data>/audit/fs_ops.binl itself and does not use the binder's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "security/audit.h"

namespace quillmere::binder {

// One row of the listing. The names are display names ("CreateDir", "Deny", "NoExecutor").
struct FsAuditRecordView {
  std::uint64_t ts_secs = 0;
  std::string agent_id;
  std::string session_id;
  std::string op;
  std::string path;
  std::string decision;
  std::optional<std::string> deny_reason;
  std::uint64_t chain_index = 0;  // position among all records of the file, before filtering
  bool operator==(const FsAuditRecordView&) const = default;
};

// {"ts_secs", "agent_id", "session_id", "op", "path", "decision", "deny_reason" (null when none),
// "chain_index"}.
nlohmann::json to_json(const FsAuditRecordView& row);

// The rows of the log's contents, numbered in file order, kept when both filters pass (an absent
// filter passes everything; an empty one matches only empty ids).
std::vector<FsAuditRecordView> audit_rows(const std::vector<security::FsAuditRecord>& records,
                                          const std::optional<std::string>& session_id,
                                          const std::optional<std::string>& agent_id);

// The listing of the instance's log: checks its hash chain first (a chain that does not hold is
// logged as a warning and the listing goes on), then decodes the file (a missing file lists
// nothing). Fails without a data directory, when the log cannot be loaded or read.
Result<nlohmann::json> list_fs_audit_records(const std::optional<std::string>& session_id,
                                                     const std::optional<std::string>& agent_id);

}  // namespace quillmere::binder
