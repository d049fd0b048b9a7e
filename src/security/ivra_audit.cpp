/*
 * Appends audit events as JSON lines to one log file under the data directory and lists the newest
 * ones that match a filter. A listing that arrives as raw JSON is first decoded to a request
 * record; the log is then read from its start while a bounded queue holds the latest matches. A
 * request that does not decode is a failed Result, whereas a missing data directory or a log that
 * cannot be opened is reported inside the ApiResponse envelope.
 */
#include "security/ivra_audit.h"

#include <deque>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "fsio/file_io.h"
#include "utils/api_response.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::security {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr std::uint64_t kDefaultLimit = 50;
// A larger requested limit is lowered to this value, not refused.
constexpr std::uint64_t kMaxLimit = 200;

nlohmann::json envelope(const utils::ApiResponse& r) { return nlohmann::json::parse(utils::to_json(r).dump()); }

}  // namespace

fs::path ivra_audit_log_path(const layout::DataDir& data_dir) { return data_dir.path() / "system" / "audit" / "ivra_audit_events.jsonl"; }

Status append_ivra_audit_event(const layout::DataDir& data_dir, const OJson& event) {
  const fs::path path = ivra_audit_log_path(data_dir);
  std::error_code ec;
  ec = fsio::create_private_dirs(path.parent_path());
  if (ec) return fail(fmt::format("Failed to create {}: {}", path.parent_path().string(), ec.message()));
  std::string line;
  try {
    // Line breaks inside strings are escaped by dump, so one event stays one line. dump throws on
    // text that is not valid UTF-8, and the catch turns that into a failure before the log is
    // touched.
    line = event.dump();
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize audit event: {}", e.what()));
  }
  line += '\n';
  if (Status st = fsio::append(path, line); !st) return fail(fmt::format("Failed to append {}: {}", path.string(), st.error()));
  return {};
}

Result<nlohmann::json> list_ivra_audit_events(const OJson& req) {
  auto record = codec::decode<ListIvraAuditEventsRequest>(codec::from_json(req));
  if (!record) return fail(record.error());
  return list_ivra_audit_events(*record);
}

Result<nlohmann::json> list_ivra_audit_events(const ListIvraAuditEventsRequest& req) {
  auto data = layout::DataDir::find();
  if (!data)
    return envelope(utils::api_error("INTERNAL", utils::kDataDirNotFound,
                                     OJson{{"hint", "Set QUILLMERE_DATA_DIR or create QuillmereData."}}));
  // A filter that is absent or not an object becomes an empty one, so the default limit applies
  // and nothing is excluded.
  const OJson filter = req.filter && req.filter->is_object() ? codec::to_json(*req.filter) : OJson::object();
  std::uint64_t limit = kDefaultLimit;
  // An integer may be stored as signed or unsigned, so both are handled: 500 gives 200 and 0 stays
  // 0, while -3, 10.5 or a string leave the default of 50.
  if (auto it = filter.find("limit"); it != filter.end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) limit = std::min(it->get<std::uint64_t>(), kMaxLimit);
    else if (it->get<std::int64_t>() >= 0) limit = std::min(static_cast<std::uint64_t>(it->get<std::int64_t>()), kMaxLimit);
  }
  std::optional<std::string> event_type, target_kind;
  if (auto it = filter.find("event_type"); it != filter.end() && it->is_string()) event_type = it->get<std::string>();
  if (auto it = filter.find("target_kind"); it != filter.end() && it->is_string()) target_kind = it->get<std::string>();

  const fs::path path = ivra_audit_log_path(*data);
  std::error_code ec;
  OJson events = OJson::array();
  // symlink_status does not follow links, so a dangling link goes on to the open below and is
  // reported as an error, while a log that does not exist yet is an empty success.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found)
    return envelope(utils::api_ok(OJson{{"events", events}, {"next_cursor", nullptr}}));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is turned into text first, before a later call can change it.
    const std::string why = std::error_code(errno, std::generic_category()).message();
    return envelope(utils::api_error("INTERNAL", fmt::format("Failed to open {}: {}", path.string(), why),
                                     OJson{{"path", path.string()}}));
  }
  auto field_is = [](const OJson& v, const char* key, const std::string& want) {
    // A valid line that is not an object, such as 42, matches no filter, though it is listed when
    // none is set.
    if (!v.is_object()) return false;
    auto it = v.find(key);
    return it != v.end() && it->is_string() && it->get<std::string>() == want;
  };
  std::deque<OJson> kept;  // the newest `limit` matches, oldest first
  for (std::string line; std::getline(in, line);) {
    // Matches found so far are still returned; the lines after this one are not looked at.
    if (!utils::is_valid_utf8(line)) break;  // an unreadable line ends reading
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    // Exceptions are off, so broken JSON comes back as a discarded value and costs just its own
    // line.
    OJson v = OJson::parse(line, nullptr, false);
    if (v.is_discarded()) continue;
    if (event_type && !field_is(v, "event_type", *event_type)) continue;
    if (target_kind && !field_is(v, "target_kind", *target_kind)) continue;
    if (limit == 0) continue;
    kept.push_back(std::move(v));
    // With limit 2 and matches A, B, C, pushing C makes three and drops A, which leaves B and C.
    if (kept.size() > limit) kept.pop_front();
  }
  for (auto& v : kept) events.push_back(std::move(v));
  return envelope(utils::api_ok(OJson{{"events", std::move(events)}, {"next_cursor", nullptr}}));
}

}  // namespace quillmere::security
