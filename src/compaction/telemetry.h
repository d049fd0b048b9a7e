// The compaction log: one compact JSON line per successful compaction appended to
// <data>/telemetry/compaction.jsonl (plain text, never read by the program), with the keys
// trigger, session_id, model, provider, tokens_before, tokens_after, retries (always 0),
// threshold (null when absent), duration_ms and timestamp, in this order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::compaction {

struct CompactionTelemetry {
  std::string trigger;
  std::string session_id;
  std::string model;
  std::string provider;
  std::uint64_t tokens_before = 0;
  std::uint64_t tokens_after = 0;
  std::uint32_t retries = 0;
  std::optional<double> threshold;
  std::uint64_t duration_ms = 0;
  std::string timestamp;
};

std::string telemetry_line(const CompactionTelemetry& record);

// Failures: "Failed to create telemetry dir: {e}", "Failed to write telemetry: {e}".
Status log_compaction_telemetry(const layout::DataDir& data, const CompactionTelemetry& record);

}  // namespace quillmere::compaction
