/*
 * Loads and saves one agent's mail mandates as a JSON file in that agent's folder. Reading decodes
 * a loose wire form, whose keys may be absent, and from_wire settles it into the record the
 * program uses. Saving runs check first, then creates the folder, serializes the record and
 * replaces the file, so a rejected record leaves the disk untouched. Both directions get their
 * path from config_path, which gives none when the reference names no agent folder.
 */
#include "mail_duty/remote_instructions.h"

#include <exception>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "mail_duty/routing.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::mail_duty {

namespace fs = std::filesystem;

std::string_view level_name(DutyLevel level) { return identity::enum_name(level); }

RemoteInstructionsConfig from_wire(const RemoteInstructionsWire& wire) {
  RemoteInstructionsConfig out;
  for (const auto& [key, entry] : wire.mailboxes) {
    MailboxRemoteInstructions m;
    // A present level wins over the older instructions key, and with neither the entry stays kOff,
    // so an incomplete entry grants nothing. For example, instructions "read_write" alone gives
    // kTrusted, but together with level "report" it gives kReport. No older value maps to kDraft.
    if (entry.level) {
      m.level = *entry.level;
    } else if (entry.instructions) {
      switch (*entry.instructions) {
        case LegacyInstructionLevel::kOff: m.level = DutyLevel::kOff; break;
        case LegacyInstructionLevel::kRead: m.level = DutyLevel::kReport; break;
        case LegacyInstructionLevel::kReadWrite: m.level = DutyLevel::kTrusted; break;
        case LegacyInstructionLevel::kFull: m.level = DutyLevel::kFull; break;
      }
    }
    m.mandate = entry.mandate.value_or("");
    m.rows = entry.rows;
    m.prompt_block = entry.prompt_block;
    out.mailboxes.emplace(key, std::move(m));
  }
  out.new_chats_per_hour = wire.new_chats_per_hour;
  out.trusted_senders = wire.trusted_senders;
  out.proactive_tab_mode = wire.proactive_tab_mode;
  return out;
}

std::optional<fs::path> config_path(const layout::DataDir& data, std::string_view agent) {
  layout::Checked<layout::AgentFolder> folder = layout::AgentFolder::of(data, agent);
  if (!folder) return std::nullopt;
  return folder->path() / "REMOTE_INSTRUCTIONS.json";
}

RemoteInstructionsConfig load_remote_instructions(const layout::DataDir& data, std::string_view agent) {
  std::optional<fs::path> path = config_path(data, agent);
  if (!path) return {};
  std::error_code ec;
  // With the error_code overload a failed lookup counts as false instead of throwing, so it ends
  // in the empty record too. The limits in check are applied on saving, not to what is read here.
  if (!fs::is_regular_file(*path, ec)) return {};
  Result<std::string> text = fsio::read_file(*path);
  if (!text || !utils::is_valid_utf8(*text)) return {};
  Result<RemoteInstructionsWire> wire = codec::decode_text<RemoteInstructionsWire>(*text);
  if (!wire) return {};
  return from_wire(*wire);
}

namespace {

// Stops at the first broken rule and returns its text. Absent optional values pass. Lengths are
// byte counts, so a letter stored as two bytes uses two of the 4000 a mandate may have.
Status check(const RemoteInstructionsConfig& config) {
  if (config.new_chats_per_hour && (*config.new_chats_per_hour < 1 || *config.new_chats_per_hour > 60))
    return fail(fmt::format("new_chats_per_hour must be within 1..=60, got {}.", *config.new_chats_per_hour));
  for (const auto& [key, entry] : config.mailboxes)
    if (utils::trim_whitespace(key).empty() || key.size() > 128)
      return fail(fmt::format("invalid mailbox account id: '{}' (empty or over 128 chars).", key));
  for (const auto& [key, entry] : config.mailboxes)
    if (entry.mandate.size() > 4000)
      return fail(fmt::format("mailbox {}: the mandate is capped at 4000 chars, got {}.", key, entry.mandate.size()));
  if (config.trusted_senders.size() > 32)
    return fail(fmt::format("trusted_senders is capped at 32 entries, got {}.", config.trusted_senders.size()));
  for (const std::string& sender : config.trusted_senders)
    if (!address_passes(sender))
      return fail(fmt::format("invalid trusted sender: '{}' (a bare email is expected).", sender));
  if (config.proactive_tab_mode && *config.proactive_tab_mode != "background" && *config.proactive_tab_mode != "focus")
    return fail(fmt::format("proactive_tab_mode must be 'background' or 'focus', got '{}'.", *config.proactive_tab_mode));
  return {};
}

}  // namespace

Status save_remote_instructions(const layout::DataDir& data, std::string_view agent,
                                const RemoteInstructionsConfig& config) {
  if (Status st = check(config); !st) return st;
  std::optional<fs::path> path = config_path(data, agent);
  if (!path) return fail(fmt::format("cannot create the folder of agent '{}': it is not inside the agents' folder", agent));
  if (std::error_code ec = fsio::create_private_dirs(path->parent_path()))
    return fail(fmt::format("cannot create {}: {}", path->parent_path().string(), ec.message()));
  std::string text;
  try {
    // Serializing into memory first means that an exception here leaves the earlier file as it was
    // and reaches the caller as a Status.
    text = codec::write_pretty(config);
  } catch (const std::exception& e) {
    return fail(fmt::format("remote-instructions serialization failed: {}", e.what()));
  }
  if (Status st = fsio::atomic_replace(*path, text); !st)
    return fail(fmt::format("cannot write {}: {}", path->string(), st.error()));
  return {};
}

}  // namespace quillmere::mail_duty
