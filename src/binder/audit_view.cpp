/*
 * Turns the stored audit log into JSON rows for display. list_fs_audit_records finds the data
 * directory, has the hash chain verified, reads the file again and decodes it; audit_rows then
 * filters the records and to_json shapes each row. A broken chain only causes a warning, while a
 * failed load or read is returned as an error.
 */
#include "binder/audit_view.h"

#include <filesystem>
#include <system_error>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "security/audit_store.h"
#include "utils/data_dir.h"
#include "utils/log.h"

namespace quillmere::binder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::binder";

}  // namespace

nlohmann::json to_json(const FsAuditRecordView& row) {
  nlohmann::json j;
  j["ts_secs"] = row.ts_secs;
  j["agent_id"] = row.agent_id;
  j["session_id"] = row.session_id;
  j["op"] = row.op;
  j["path"] = row.path;
  j["decision"] = row.decision;
  // The key is written as null instead of being left out, so each row has the same set of keys.
  j["deny_reason"] = row.deny_reason ? nlohmann::json(*row.deny_reason) : nlohmann::json(nullptr);
  j["chain_index"] = row.chain_index;
  return j;
}

std::vector<FsAuditRecordView> audit_rows(const std::vector<security::FsAuditRecord>& records,
                                          const std::optional<std::string>& session_id,
                                          const std::optional<std::string>& agent_id) {
  std::vector<FsAuditRecordView> rows;
  // The loop counts positions in the unfiltered list, because chain_index must name the record's
  // place in the log. If only the third of three records passes the filters, its row carries 2,
  // not 0.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const security::FsAuditRecord& r = records[i];
    if (session_id && *session_id != r.session_id) continue;
    if (agent_id && *agent_id != r.agent_id) continue;
    FsAuditRecordView row{.ts_secs = r.ts_secs,
                          .agent_id = r.agent_id,
                          .session_id = r.session_id,
                          .op = std::string(security::fs_op_kind_name(r.op)),
                          .path = r.path,
                          .decision = std::string(security::decision_name(r.decision)),
                          .deny_reason = std::nullopt,
                          .chain_index = i};
    if (r.deny_reason) row.deny_reason = std::string(security::deny_reason_name(*r.deny_reason));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<nlohmann::json> list_fs_audit_records(const std::optional<std::string>& session_id,
                                                     const std::optional<std::string>& agent_id) {
  try {
    auto data = layout::DataDir::locate("QuillmereData directory not found.");
    if (!data) return fail(data.error());
    {
      // The enclosing block destroys the sink before the file is read again below.
      security::PersistentAuditSink sink(*data);
      // There are two separate outcomes: an error means the log could not be loaded and ends the
      // listing, while a false value means the chain does not hold and is only logged.
      auto intact = sink.verify();
      if (!intact) return fail("audit load failed: " + intact.error());
      if (!*intact) utils::log_warn(kTarget, "[SPEC_330] FS audit chain verification FAILED (tampered/corrupt)");
    }
    // A second read: frames appended since the check are listed too, a frame still being
    // written is cut off by the decoding.
    const fs::path path = security::audit_path(*data);
    std::string bytes;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link is not mistaken for a missing log.
    // It goes on to the read, as does a path whose status cannot be determined, and a failure
    // there is reported.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
      auto read = fsio::read_file(path);
      // A failed read is said, never answered as an empty log.
      if (!read) return fail("audit read failed: " + read.error());
      bytes = std::move(*read);
    }
    nlohmann::json out = nlohmann::json::array();
    for (const FsAuditRecordView& row : audit_rows(security::decode_audit_records(bytes), session_id, agent_id))
      out.push_back(to_json(row));
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("Task panicked: ") + e.what());
  }
}

}  // namespace quillmere::binder
