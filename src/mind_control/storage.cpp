/*
 * Loads and saves one agent's profile through the encrypted file functions. Both directions get
 * their path from profile_path, so the reference check comes before any file access. A load then
 * decrypts, checks the encoding and decodes the record, stopping at the first step that fails.
 */
#include "mind_control/storage.h"

#include <system_error>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "codec/codec.h"
#include "crypto/encrypted_file.h"
#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::mind_control {

namespace {

// The profile file of a checked agent reference.
Result<fs::path> profile_path(const layout::DataDir& data, std::string_view agent_id) {
  auto agent = agents::validate_agent_reference(agent_id);
  if (!agent) return fail(agent.error());
  auto folder = agents::agent_folder(data, *agent);
  if (!folder) return fail(folder.error());
  return folder->path() / std::string(kProfileFileName);
}

}  // namespace

Result<BehavioralProfile> load_behavioral_profile(const layout::DataDir& data, std::string_view agent_id) {
  auto path = profile_path(data, agent_id);
  if (!path) return fail(path.error());
  std::error_code ec;
  // Only an absent file gives the empty profile here. A dangling link counts as present, because
  // symlink_status does not follow it, and goes on to the reader.
  if (!fs::exists(fs::symlink_status(*path, ec))) return BehavioralProfile{};
  auto bytes = crypto::read_encrypted_file(*path);
  if (!bytes) return fail(bytes.error());
  // Checked before decoding, so that bad bytes get their own message and not a parse error.
  if (!utils::is_valid_utf8(*bytes))
    return fail("Invalid UTF-8 in mind_control profile: the file holds bytes that are not UTF-8 text");
  auto profile = codec::decode_text<BehavioralProfile>(*bytes);
  if (!profile) return fail(fmt::format("Failed to parse mind_control profile: {}", profile.error()));
  return std::move(*profile);
}

Status save_behavioral_profile(const layout::DataDir& data, std::string_view agent_id, const BehavioralProfile& profile) {
  auto path = profile_path(data, agent_id);
  if (!path) return fail(path.error());
  return crypto::write_encrypted_file(*path, codec::write_pretty(profile));
}

}  // namespace quillmere::mind_control
