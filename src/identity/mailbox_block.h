// The agent's mailboxes for its prompt: each mail account the user granted it, with its tier and
// the role note the user left for that account, so the agent writes in that role. The grants and
// the last known account list come from the mail bridge; without one there are no grants, and
// the block is empty.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

struct MailGrants {
  bool empty = true;
  // "read", "write" or "full" for a granted account, none otherwise.
  std::function<std::optional<std::string>(std::string_view account_id)> tier_of;
};

// The agent's mailbox block, and the block without grants, in the located data directory.
std::string mailbox_identity_md(const layout::DataDir& data, std::string_view agent, const MailGrants& grants,
                                const nlohmann::json& accounts_snapshot);
std::string collect_mailbox_identity_md(const layout::DataDir& data, std::string_view agent);

// The same for callers that hold the data directory as a bare path.
// `accounts_snapshot` is the last account list the mail client reported (any JSON).
std::string mailbox_identity_md(const fs::path& data, std::string_view agent, const MailGrants& grants,
                                const nlohmann::json& accounts_snapshot);

// The block without the mail grants (the program fills them in from the mail tools).
std::string collect_mailbox_identity_md(const fs::path& data, std::string_view agent);

}  // namespace quillmere::identity
