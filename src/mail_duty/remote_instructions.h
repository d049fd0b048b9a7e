// Remote instructions: an agent's standing mail mandates. Per mail account, how far the agent may
// act on the mail arriving there (its duty level), a free-text mandate, and whether the mailbox's
// recent duty shows in its system prompt; agent-wide, the trusted senders, a cap on new chats per
// hour and how a proactively opened tab behaves. One plain JSON file per agent,
// <data>/agents/<agent>/REMOTE_INSTRUCTIONS.json. An older file's `instructions` level is read as
// the level it maps to and never written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "codec/record.h"
#include "identity/enum_codec.h"
#include "layout/data_folders.h"

namespace quillmere::mail_duty {

enum class DutyLevel { kOff, kReport, kDraft, kTrusted, kFull };
enum class LegacyInstructionLevel { kOff, kRead, kReadWrite, kFull };

struct MailboxRemoteInstructions {
  DutyLevel level = DutyLevel::kOff;
  std::string mandate;
  std::optional<bool> rows;
  std::optional<bool> prompt_block;
  bool prompt_block_enabled() const { return prompt_block.value_or(false); }
  bool operator==(const MailboxRemoteInstructions&) const = default;
};

struct RemoteInstructionsConfig {
  std::map<std::string, MailboxRemoteInstructions> mailboxes;
  std::optional<std::uint32_t> new_chats_per_hour;
  std::vector<std::string> trusted_senders;
  std::optional<std::string> proactive_tab_mode;
  bool operator==(const RemoteInstructionsConfig&) const = default;
};

// The read form of an entry (file and page alike): every key optional, null as absent.
struct MailboxRemoteInstructionsWire {
  std::optional<DutyLevel> level;
  std::optional<LegacyInstructionLevel> instructions;
  std::optional<std::string> mandate;
  std::optional<bool> rows;
  std::optional<bool> prompt_block;
};
struct RemoteInstructionsWire {
  std::map<std::string, MailboxRemoteInstructionsWire> mailboxes;
  std::optional<std::uint32_t> new_chats_per_hour;
  std::vector<std::string> trusted_senders;
  std::optional<std::string> proactive_tab_mode;
};
RemoteInstructionsConfig from_wire(const RemoteInstructionsWire& wire);

std::string_view level_name(DutyLevel level);

// The file of the agent; none for a reference that names no folder of the agents' tree.
std::optional<std::filesystem::path> config_path(const layout::DataDir& data, std::string_view agent);
// The agent's record; the empty one when the file is missing, unreadable or does not parse.
RemoteInstructionsConfig load_remote_instructions(const layout::DataDir& data, std::string_view agent);
// Checks, then writes the whole record; the first check's text otherwise, writing nothing.
Status save_remote_instructions(const layout::DataDir& data, std::string_view agent,
                                const RemoteInstructionsConfig& config);

}  // namespace quillmere::mail_duty

template <>
struct quillmere::identity::EnumNames<quillmere::mail_duty::DutyLevel> {
  static constexpr std::array<std::string_view, 5> names{"off", "report", "draft", "trusted", "full"};
};
template <>
struct quillmere::identity::EnumNames<quillmere::mail_duty::LegacyInstructionLevel> {
  static constexpr std::array<std::string_view, 4> names{"off", "read", "read_write", "full"};
};

namespace quillmere::codec {

template <>
struct RecordTraits<mail_duty::MailboxRemoteInstructions> {
  using R = mail_duty::MailboxRemoteInstructions;
  static constexpr std::string_view name = "MailboxRemoteInstructions";
  static constexpr auto fields = std::tuple{
      field("level", &R::level),
      field("mandate", &R::mandate).defaulted().omit_if(+[](const std::string& s) { return s.empty(); }),
      field("rows", &R::rows).optional().omit_when_absent(),
      field("prompt_block", &R::prompt_block).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<mail_duty::RemoteInstructionsConfig> {
  using R = mail_duty::RemoteInstructionsConfig;
  static constexpr std::string_view name = "RemoteInstructionsConfig";
  static constexpr auto fields = std::tuple{
      field("mailboxes", &R::mailboxes).defaulted(),
      field("new_chats_per_hour", &R::new_chats_per_hour).optional().omit_when_absent(),
      field("trusted_senders", &R::trusted_senders)
          .defaulted()
          .omit_if(+[](const std::vector<std::string>& v) { return v.empty(); }),
      field("proactive_tab_mode", &R::proactive_tab_mode).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<mail_duty::MailboxRemoteInstructionsWire> {
  using R = mail_duty::MailboxRemoteInstructionsWire;
  static constexpr std::string_view name = "MailboxRemoteInstructionsWire";
  static constexpr auto fields = std::tuple{
      field("level", &R::level).optional(),
      field("instructions", &R::instructions).optional(),
      field("mandate", &R::mandate).optional(),
      field("rows", &R::rows).optional(),
      field("prompt_block", &R::prompt_block).optional(),
  };
};

template <>
struct RecordTraits<mail_duty::RemoteInstructionsWire> {
  using R = mail_duty::RemoteInstructionsWire;
  static constexpr std::string_view name = "RemoteInstructionsConfig";
  static constexpr auto fields = std::tuple{
      field("mailboxes", &R::mailboxes).defaulted(),
      field("new_chats_per_hour", &R::new_chats_per_hour).optional(),
      field("trusted_senders", &R::trusted_senders).defaulted(),
      field("proactive_tab_mode", &R::proactive_tab_mode).optional(),
  };
};

}  // namespace quillmere::codec
