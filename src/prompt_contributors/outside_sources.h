// What the prompt reads of subsystems that come later in the build: each fills its part through
// its setter when it is built. Until then the sections that depend on a missing source are left
// out, and the first time each is left out one Info line says so:
//   "[qm-trace][637] prompt section {name} left out: its source is not in this build"
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "prompt_contributors/prompt_context.h"

namespace quillmere::prompt_contributors {

namespace fs = std::filesystem;

enum class ContactKind { kEmail, kSocial, kMessenger, kPhone };
enum class ContactOwnerKind { kUser, kAgent, kExternal };

// One contact of the book, with the fields the prompt reads.
struct ContactEntry {
  ContactKind kind = ContactKind::kEmail;
  std::string value;
  std::optional<std::string> network;
  std::string display_name;
  std::string description;
  ContactOwnerKind owner = ContactOwnerKind::kUser;
  std::string owner_name;
  // Who may see it, as the book stores it: "none", "all_agents", or "workspaces" / "agents"
  // with the ids in visibility_ids.
  std::string visibility = "none";
  std::vector<std::string> visibility_ids;
};

// An ancestor workspace: its name and its profile block.
struct WorkspaceAncestor {
  std::string name;
  std::string profile_block;
};

// The agent's job description in a workspace: its section tag and its trimmed text.
struct WorkspaceFiche {
  std::string tag;
  std::string text;
};

// Identity documents, relationships and contacts. Each answers none (or an empty text) where
// its source has nothing or fails.
struct IdentitySources {
  std::function<std::optional<std::string>(const layout::DataDir& data, std::string_view agent)> core_identity;
  std::function<std::optional<std::string>(const layout::DataDir& data)> user_context;
  std::function<std::optional<std::string>(const layout::DataDir& data, std::string_view agent)> effective_relationships;
  std::function<std::string(const layout::DataDir& data, std::string_view agent)> mailbox_identity;
  std::function<std::string(const fs::path& workspace_root, std::string_view agent)> permissions_section;
  std::function<std::string(LocalTime now)> current_time_block;
  // section: "identity", "personality", "boundaries" or a lore slug.
  std::function<std::optional<std::string>(const layout::DataDir& data, std::string_view agent, std::string_view section)>
      identity_fiche;
  std::function<std::vector<std::string>(const layout::DataDir& data, std::string_view agent)> lore_slugs;
  std::function<std::vector<ContactEntry>(const layout::DataDir& data)> contacts;
  std::function<bool(const ContactEntry& entry, std::string_view agent, const std::vector<std::string>& member_ids)>
      contact_visible_to;
  std::function<std::string(std::string_view network)> network_display_label;
  std::function<WorkspaceFiche(const fs::path& folder, std::string_view agent)> workspace_fiche;
  std::function<std::string(const fs::path& folder)> entity_profile_block;
  std::function<std::string(const fs::path& folder, std::string_view workspace_id)> workspace_profile_for_prompt;
  std::function<std::vector<WorkspaceAncestor>(const layout::DataDir& data, std::string_view workspace_id)> hierarchy_chain;
  std::function<std::string(const layout::DataDir& data, std::string_view agent, std::optional<std::string_view> active_id)>
      accessible_workspaces;
};
void set_identity_sources(IdentitySources sources);
IdentitySources identity_sources();

// A document open in the office editors.
struct OpenDoc {
  std::string doc_id;
  std::string title;
  std::string editor_type;
};

// The other later sources, one setter each.
struct LaterSources {
  // Plugin registry: a plugin's display name, none for an unknown id.
  std::function<std::optional<std::string>(std::string_view plugin_id)> plugin_name;
  // Behavioural rules of the agent (section 3, returned as it is).
  std::function<std::optional<std::string>(const layout::DataDir& data, std::string_view agent)> behavioral_rules;
  // Behavioural focus of the focused application (section 22, returned as it is).
  std::function<std::optional<std::string>(const layout::DataDir& data, std::string_view app)> behavioral_focus;
  // The documents open in the office editors now.
  std::function<std::vector<OpenDoc>()> open_documents;
  // The agent's mailboxes whose duty log may enter the prompt.
  std::function<std::vector<std::string>(const layout::DataDir& data, std::string_view agent)> duty_prompt_mailboxes;
};
void set_later_sources(LaterSources sources);
LaterSources later_sources();

// One warm memory entry and one search hit, with the fields the warm block reads.
struct WarmEntry {
  std::string text;
  std::optional<std::string> effective_date;
  std::int64_t created_at = 0;  // Unix seconds
};
struct MemoryHit {
  std::string text;
  std::string date;
};
// Where a memory read failed: at opening the store, or at reading it.
struct MemoryError {
  bool store_unavailable = false;
  std::string text;
};
struct MemorySources {
  // Current lessons and facts of at least the confidence, best first, at most `limit`.
  std::function<std::expected<std::vector<WarmEntry>, MemoryError>(const layout::DataDir& data, std::string_view agent,
                                                                   std::size_t limit, double min_confidence)>
      warm_entries;
  std::function<std::expected<std::vector<MemoryHit>, std::string>(const layout::DataDir& data, std::string_view agent,
                                                                   std::string_view query, std::size_t limit)>
      search;
  // Takes (and removes) the recall block the voice loop armed for the agent in this chat session.
  std::function<std::optional<std::string>(std::string_view agent, std::string_view chat_session)> take_armed_recall;
};
void set_memory_sources(MemorySources sources);
MemorySources memory_sources();

// Logs, once per process and name, that a section was left out for want of its source.
void note_source_absent(std::string_view section_name);

}  // namespace quillmere::prompt_contributors
