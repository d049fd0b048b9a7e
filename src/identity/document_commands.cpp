/*
 * Answers the read and save requests for one identity document, turning each failure into an error
 * envelope with a code and the field or path concerned. Both find the data directory and let the
 * path resolver map target, scope and slug to a file. Saving first runs its checks on reason,
 * approval, target and text, then writes the encrypted file, then appends the audit event, so a
 * rejected request leaves the document and the log untouched. The two functions share nothing but
 * the files on disk.
 */
#include "identity/document_commands.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "security/ivra_audit.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::identity {

namespace {

using utils::api_error;
using utils::Json;

constexpr std::string_view kNoDataDir = "QuillmereData directory not found.";
const Json kNoDataDirDetails = {{"hint", "Set QUILLMERE_DATA_DIR or create QuillmereData."}};

// True when the agent's config.json says role "system"; every other outcome lets the save go on.
bool is_system_agent(const layout::DataDir& data, std::string_view target_id) {
  // The resolved root ends in IDENTITY, so its parent is the agent's own folder, where config.json
  // lies. An id that doesn't resolve returns false here and is then rejected by the path resolver
  // in the save, which gives the caller a validation error instead of a permission one.
  auto root = resolve_agent_identity_root(data, target_id);
  if (!root) return false;
  auto text = fsio::read_file(root->parent_path() / "config.json");
  if (!text) return false;
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return false;
  const auto role = doc.find("role");
  return role != doc.end() && role->is_string() && role->get<std::string>() == "system";
}

}  // namespace

// A document that doesn't exist yet is not an error: the reply is ok with empty md_text and the
// path where a save would put it.
utils::ApiResponse read_identity_document(const ReadIdentityDocumentRequest& req) {
  const auto data = layout::DataDir::find();
  if (!data) return api_error("INTERNAL", kNoDataDir, kNoDataDirDetails);
  auto path = resolve_identity_document_paths(*data, req.target_kind, req.target_id, req.scope, req.file_slug);
  // Slug, scope and target id problems all arrive through this one result, so the field is
  // "target" even when the slug is at fault; the message tells them apart.
  if (!path) return api_error("VALIDATION_ERROR", path.error(), {{"field", "target"}});
  std::string text;
  std::error_code ec;
  if (fs::exists(*path, ec)) {
    auto bytes = crypto::read_or_default_encrypted_file(*path, "");
    if (!bytes)
      return api_error("INTERNAL", "Failed to read " + path->string() + ": " + bytes.error(), {{"path", path->string()}});
    text = trimmed_text(*bytes);
  }
  return utils::api_ok({{"md_text", text},
                        {"file_slug", req.file_slug},
                        {"scope", scope_name(req.scope)},
                        {"path", path->string()}});
}

utils::ApiResponse save_identity_document(const SaveIdentityDocumentRequest& req) {
  // Trimming is for the test only; the audit event stores the reason as it was sent.
  if (utils::trim_whitespace(req.reason).empty())
    return api_error("VALIDATION_ERROR", "reason cannot be empty.", {{"field", "reason"}});
  // Must come before the next step, which dereferences the optional approval.
  if (Status st = utils::validate_approval(req.approval); !st)
    return api_error("APPROVAL_REQUIRED", st.error(), {{"field", "approval"}});
  const std::string actor(utils::trim_whitespace(req.approval->approved_by));
  // The comparison ignores case and outer blanks, so " User " passes; the audit event and
  // updated_by then carry "User", trimmed but with its case kept.
  if (req.target_kind == TargetKind::kUser && utils::ascii_lowercase(actor) != "user")
    return api_error("PERMISSION_DENIED", "user target commits require approval from user.",
                     {{"field", "approval.approved_by"}});
  const auto data = layout::DataDir::find();
  if (!data) return api_error("INTERNAL", kNoDataDir, kNoDataDirDetails);
  // Applies to agent targets only, and before any path is built or written.
  if (req.target_kind == TargetKind::kAgent && is_system_agent(*data, req.target_id))
    return api_error("PERMISSION_DENIED", "System agent identity files are read-only.", {{"field", "target_id"}});
  auto path = resolve_identity_document_paths(*data, req.target_kind, req.target_id, req.scope, req.file_slug);
  if (!path) return api_error("VALIDATION_ERROR", path.error(), {{"field", "target"}});
  // Taken before the write, so a failing clock stops the save while the file is still unchanged.
  // The same value serves as the event's ts and the reply's updated_at.
  auto now = utils::now_unix_timestamp_string();
  if (!now) return api_error("INTERNAL", now.error(), Json::object());
  // Only an absent md_text is refused. An empty string is a present value and is written, leaving
  // an empty document.
  if (!req.md_text)
    return api_error("VALIDATION_ERROR", "md_text is required for markdown identity documents.",
                     {{"field", "md_text"}});
  // The encrypted-file writer replaces the file through a temporary sibling and a rename, and
  // creates the folder (LORE for the first lore document).
  if (Status st = crypto::write_encrypted_file(*path, *req.md_text); !st)
    return api_error("INTERNAL", "Failed to write " + path->string() + ": " + st.error(), {{"path", path->string()}});
  // The id goes into both the log entry and the reply, so a caller can point to the exact event of
  // its save.
  const std::string event_id = utils::now_request_id();
  const Json event = {{"actor", actor},
                      {"event_id", event_id},
                      {"event_type", "ivra_save_identity_document"},
                      {"file_slug", req.file_slug},
                      {"reason", req.reason},
                      {"result", "success"},
                      {"scope", scope_name(req.scope)},
                      {"target_id", req.target_id},
                      {"target_kind", target_kind_name(req.target_kind)},
                      {"ts", *now}};
  // Appending comes after the write because the event states "success"; a failed write has already
  // returned and leaves no event.
  if (Status st = security::append_ivra_audit_event(*data, event); !st)
    return api_error("INTERNAL", st.error(), {{"subsystem", "audit"}});
  // The text is echoed exactly as sent, whereas a later read returns it trimmed, so the two can
  // differ in outer white space.
  return utils::api_ok({{"saved",
                         {{"md_text", *req.md_text},
                          {"file_slug", req.file_slug},
                          {"scope", scope_name(req.scope)},
                          {"updated_at", *now},
                          {"updated_by", actor}}},
                        {"audit_event_id", event_id}});
}

}  // namespace quillmere::identity
