/*
 * Reads and writes the two stored records of a session: the manifest in the session's own folder
 * and a shorter index entry under user/SESSIONS. Reading goes from sealed text through a UTF-8
 * check to the typed record. save_manifest leaves the index entry as it was, so a caller that
 * changes an indexed field must also call write_user_side_index. Nothing here creates a
 * SessionLock; a caller that reads, changes and saves a manifest holds one across all three steps.
 */
#include "chat_store/session_files.h"

#include "chat_store/session_paths.h"
#include "codec/codec.h"
#include "ivra_chat/chat_message.h"
#include "fsio/tree_ops.h"
#include "layout/record_file.h"
#include "utils/utf8.h"

#include <nlohmann/json.hpp>

namespace quillmere::chat_store {

namespace fs = std::filesystem;
using agents::SessionManifest;

Result<SessionManifest> load_manifest(const fs::path& session) {
  // A session without its manifest is as broken as one whose manifest does not read.
  auto bytes = layout::read_record_text(
      {.path = manifest_path(session), .sealed = true, .missing = layout::MissingFile::kReaderError});
  // With kReaderError a missing file is already a failure at this point, which is why the inner
  // optional is dereferenced below without a test of its own.
  if (!bytes) return fail("Failed to read session manifest: " + bytes.error());
  if (!utils::is_valid_utf8(**bytes)) return fail("Invalid UTF-8 in session manifest: invalid utf-8 sequence");
  auto manifest = codec::decode_text<SessionManifest>(**bytes);
  if (!manifest) return fail("Invalid session manifest: " + manifest.error());
  return std::move(*manifest);
}

Status save_manifest(const fs::path& session, const SessionManifest& manifest) {
  if (auto st = layout::save_record(layout::RecordFile{.path = manifest_path(session), .sealed = true}, manifest); !st)
    return fail("Failed to write manifest: " + st.error());
  return {};
}

std::string user_side_index_text(const SessionManifest& m) {
  // An absent optional is stored as null rather than left out, so the entry has the same ten keys
  // for every session.
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? codec::Value(*s) : codec::Value(); };
  codec::Value::Array members;
  for (const std::string& name : m.agent_members) members.emplace_back(name);
  codec::Value v = codec::Value::object();
  v.set("session_id", m.session_id);
  v.set("agentname", m.agentname);
  v.set("label", m.label);
  v.set("created_at", m.created_at);
  v.set("updated_at", m.updated_at);
  v.set("workspace_scope", text_or_null(m.workspace_scope));
  v.set("workspace_id", text_or_null(m.workspace_id));
  v.set("last_workspace_id", text_or_null(m.last_workspace_id));
  v.set("archived", m.archived);
  v.set("agent_members", codec::Value(std::move(members)));
  return codec::write_pretty(v);
}

Status write_user_side_index(const layout::DataDir& data, const SessionManifest& manifest) {
  // The id becomes a folder name in the next step, so one such as "../x" is refused before a path
  // is built from it.
  if (!is_plain_session_id(manifest.session_id)) return fail("Invalid session id: " + manifest.session_id);
  const fs::path path = user_side_session_dir(data, manifest.session_id) / "manifest.json";
  // This has to come before the write, which could otherwise land wherever a link on the way
  // points.
  if (auto link = fsio::first_link_below(data, path)) return fail("Session index leads through a link: " + link->string());
  return layout::write_record_text(layout::RecordFile{.path = path, .sealed = true}, user_side_index_text(manifest));
}

Status bootstrap_new_session_record(const layout::DataDir& data, const fs::path& session, std::string_view session_id,
                                    std::string_view agent, std::string label,
                                    const std::optional<std::string>& workspace_scope,
                                    const std::optional<std::string>& workspace_id) {
  SessionManifest m;
  m.session_id = std::string(session_id);
  m.agentname = std::string(agent);
  m.label = std::move(label);
  m.created_at = ivra_chat::now_ts();
  // Copied rather than read from the clock again, so a new session has equal created and updated
  // times.
  m.updated_at = m.created_at;
  m.workspace_scope = workspace_scope;
  m.workspace_id = workspace_id;
  m.agent_members = {std::string(agent)};
  // The manifest goes first: if it fails, no index entry is written that names a session without
  // one. If only the index entry fails, the manifest stays on disk and the caller gets the error.
  if (auto st = save_manifest(session, m); !st) return st;
  return write_user_side_index(data, m);
}

std::optional<agents::StoredSessionManifest> read_index_entry(const std::filesystem::path& manifest_path) {
  auto bytes = layout::read_record_text({.path = manifest_path, .sealed = true});
  // Unlike load_manifest, this reader keeps no reason for a failure: a missing, unreadable or
  // malformed entry is simply none.
  if (!bytes || !*bytes || !utils::is_valid_utf8(**bytes)) return std::nullopt;
  auto record = codec::decode_text<SessionManifest>(**bytes);
  if (!record) return std::nullopt;
  // The rewrite edits the stored object in place; the array form has no keys to keep.
  auto doc = nlohmann::ordered_json::parse(**bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse failure shows only as a discarded value, so it is tested along
  // with the object check.
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return agents::StoredSessionManifest{.record = std::move(*record), .document = std::move(doc)};
}

}  // namespace quillmere::chat_store
