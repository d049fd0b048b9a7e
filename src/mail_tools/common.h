// What every mail tool does first, and the small text functions the tools share.
//
// The calling agent is the dispatcher's agent id only: a call without one is refused, and no
// parameter the model wrote ever stands in for it (it would borrow another agent's grants).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "layout/data_folders.h"
#include "mail_tools/grants.h"

namespace quillmere::mail_tools {

inline constexpr std::uint64_t kDownloadCap = 104857600;  // 100 MiB

inline constexpr std::string_view kNoAgent =
    "No agent identity on this call \xE2\x80\x94 the Thunderbird tools are only available through an agent chat (the "
    "grant check is fail-closed).";

// The call as a tool sees it.
struct MailCall {
  const nlohmann::json& params;
  std::optional<std::string> agent_id;
  std::optional<std::string> session_id;
};

Result<std::string> resolve_agent(const MailCall& call);

struct Granted {
  layout::DataDir data;
  std::string agent;
  Grants grants;
  std::string account_id;  // the granted id the account text resolved to
};
// Agent, data directory, grants, account (an id or one of a granted account's addresses), tier.
Result<Granted> require_tier(const MailCall& call, std::string_view account, Tier needed);

std::string resolve_account_id(const Grants& grants, std::string_view account, const nlohmann::json& snapshot);

std::string missing_param(std::string_view key);
Result<std::string> str_param(const nlohmann::json& params, std::string_view key);
// The parameter when it is a JSON integer.
std::optional<std::int64_t> int_param(const nlohmann::json& params, std::string_view key);

std::optional<std::string> cap_refusal(std::optional<std::uint64_t> size);
std::string sanitize(std::string_view name);
std::string truncate_chars(std::string_view text, std::size_t count);
std::optional<std::string> email_address(std::string_view text);
std::string strip_html_to_plain(std::string_view html);

// The agent's Files/Received and Files/Quarantine.
std::filesystem::path received_dir(const layout::DataDir& data, std::string_view agent);
std::filesystem::path quarantine_dir(const layout::DataDir& data, std::string_view agent);

}  // namespace quillmere::mail_tools
