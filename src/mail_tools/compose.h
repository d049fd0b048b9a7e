// The compose object the mail add-on receives for a draft, a reply, a forward or a send: the
// header fields as given, one body (HTML wins over plain) with the account's signature for the
// calling agent appended once (see mail_duty::signatures::resolve for whose signature applies),
// and the attachments, each read from disk and judged by the attachment scanner first.
//
// An attachment comes from the chat session's attachments (by bare name), or by disk path from
// the agent's own Files or a folder granted to the chat's session, and never from a secret
// store (the data directory, credential files, the mail client's or a browser's profile), even
// by a link. Each file is capped at kSendAttachmentCap; a dangerous verdict refuses the call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::mail_tools {

inline constexpr std::uint64_t kSendAttachmentCap = std::uint64_t{25} << 20;

struct ComposeContext {
  layout::DataDir data;
  std::string agent;
  std::optional<std::string> session;
  // The account the grant check resolved the call's account_id to (an address stands for its
  // id): the signature is the one kept for that account.
  std::string account;
};

Result<nlohmann::json> compose_params(const nlohmann::json& params, const ComposeContext& ctx);
Result<nlohmann::json> compose_attachment(const nlohmann::json& request, const ComposeContext& ctx);

// A path (links resolved) that names a known secret store under HOME or a mail or browser profile.
bool is_secret_store(const std::filesystem::path& resolved);

// The disk paths of a call's attachments, as the approval card lists them (chat files by name).
std::vector<std::string> attachment_sources(const nlohmann::json& params);

}  // namespace quillmere::mail_tools
