// Which agents may see a contact: "none" never, "all_agents" always, "workspaces" when the agent
// belongs to one of them, "agents" when it names the agent (exact comparison). Also the list an
// agent may see, taking one agent off an e-mail entry, and the label of a network.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "identity/contacts.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::identity {

bool entry_visible_to(const ContactEntry& entry, const std::vector<std::string>& member_workspace_ids,
                      std::string_view agent);

Result<std::vector<ContactEntry>> list_contacts_for_agent_sync(const layout::DataDir& data, std::string_view agent);

// `all_agents` and `member_workspace_ids` are the agents of the instance and the agent's workspaces.
Status revoke_visibility(const layout::DataDir& data, std::string_view agent, std::string_view value,
                         const std::vector<std::string>& all_agents, const std::vector<std::string>& member_workspace_ids);
Status revoke_agent_visibility_sync(const layout::DataDir& data, std::string_view agent, std::string_view value);

std::string network_display_label(std::string_view network);

}  // namespace quillmere::identity
