/*
 * Appends one JSON line per record to the telemetry log: log_compaction_telemetry makes the
 * folder, then writes the text that telemetry_line builds.
 */
#include "compaction/telemetry.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "layout/record_file.h"

namespace quillmere::compaction {

std::string telemetry_line(const CompactionTelemetry& r) {
  // The ordered type keeps the keys in the order they are assigned; plain nlohmann::json would
  // sort them.
  nlohmann::ordered_json j;
  j["trigger"] = r.trigger;
  j["session_id"] = r.session_id;
  j["model"] = r.model;
  j["provider"] = r.provider;
  j["tokens_before"] = r.tokens_before;
  j["tokens_after"] = r.tokens_after;
  j["retries"] = r.retries;
  // The key is written even without a value, so each line has the same set of keys.
  j["threshold"] = r.threshold ? nlohmann::ordered_json(*r.threshold) : nlohmann::ordered_json(nullptr);
  j["duration_ms"] = r.duration_ms;
  j["timestamp"] = r.timestamp;
  // Invalid UTF-8 in a field becomes a replacement character; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Status log_compaction_telemetry(const layout::DataDir& data, const CompactionTelemetry& record) {
  const std::filesystem::path dir = data / "telemetry";
  std::error_code ec;
  ec = fsio::create_private_dirs(dir);
  if (ec) return fail(fmt::format("Failed to create telemetry dir: {}", ec.message()));
  // One append of the whole line, so lines of two compactions never interleave.
  if (auto st = layout::append_record_text({.path = dir / "compaction.jsonl"}, telemetry_line(record)); !st) {
    return fail(fmt::format("Failed to write telemetry: {}", st.error()));
  }
  return {};
}

}  // namespace quillmere::compaction
