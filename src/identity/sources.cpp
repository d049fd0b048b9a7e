/*
 * Connects the identity code to the prompt builder by filling a table of callbacks and handing it
 * over. Nothing is read at installation; files are opened when the prompt builder calls an entry.
 * Functions whose signature already fits are stored directly, and the lambdas adapt the rest by
 * turning errors into an empty optional or repacking results into the prompt's own types. Contacts
 * cross this border in both directions, so the two visibility converters must stay in step.
 */
#include "identity/sources.h"

#include "identity/contact_visibility.h"
#include "identity/contacts.h"
#include "identity/context_blocks.h"
#include "identity/mailbox_block.h"
#include "identity/prompt_blocks.h"
#include "identity/workspace_blocks.h"
#include "layout/data_folders.h"
#include "prompt_contributors/outside_sources.h"

namespace quillmere::identity {

namespace {

namespace pc = prompt_contributors;

// Copies a contact into the prompt's type. The kind and owner casts carry over the bare number, so
// the enums on both sides must keep the same values in the same order; a value inserted on one
// side only would silently relabel contacts.
pc::ContactEntry prompt_entry(const ContactEntry& e) {
  pc::ContactEntry out;
  out.kind = static_cast<pc::ContactKind>(e.kind);
  out.value = e.value;
  out.network = e.network;
  out.display_name = e.display_name;
  out.description = e.description;
  out.owner = static_cast<pc::ContactOwnerKind>(e.owner);
  out.owner_name = e.owner_name;
  // Visibility travels as a word, which book_visibility reads back; a new kind needs a case here
  // and a line there.
  switch (e.visibility.kind) {
    case Visibility::Kind::kNone: out.visibility = "none"; break;
    case Visibility::Kind::kAllAgents: out.visibility = "all_agents"; break;
    case Visibility::Kind::kWorkspaces: out.visibility = "workspaces"; break;
    case Visibility::Kind::kAgents: out.visibility = "agents"; break;
  }
  out.visibility_ids = e.visibility.ids;
  return out;
}

// An unknown word becomes kNone, the same result as "none". The ids are kept only for the two
// kinds that name workspaces or agents.
Visibility book_visibility(const pc::ContactEntry& e) {
  if (e.visibility == "all_agents") return {Visibility::Kind::kAllAgents, {}};
  if (e.visibility == "workspaces") return {Visibility::Kind::kWorkspaces, e.visibility_ids};
  if (e.visibility == "agents") return {Visibility::Kind::kAgents, e.visibility_ids};
  return {Visibility::Kind::kNone, {}};
}

}  // namespace

void install_prompt_sources() {
  using layout::DataDir;
  pc::IdentitySources s;
  s.core_identity = [](const DataDir& data, std::string_view agent) -> std::optional<std::string> {
    auto core = collect_bootstrap_core_identity(data, agent);
    // The error's code and message are lost here; the prompt builder learns only that there is no
    // block.
    if (!core) return std::nullopt;
    return core->block;
  };
  s.user_context = [](const DataDir& data) -> std::optional<std::string> {
    auto text = collect_user_context_md(data);
    if (!text) return std::nullopt;
    return *text;
  };
  s.effective_relationships = [](const DataDir& data, std::string_view agent) -> std::optional<std::string> {
    auto rel = collect_effective_relationships_md(data, agent);
    if (!rel) return std::nullopt;
    return rel->block;
  };
  // This is the variant without mail grants.
  s.mailbox_identity = [](const DataDir& data, std::string_view agent) {
    return collect_mailbox_identity_md(data, agent);
  };
  s.permissions_section = &build_permissions_section_v1;
  // The offset is computed for the given moment, not for the time of installation, so it follows a
  // change of clock.
  s.current_time_block = [](pc::LocalTime now) { return current_time_block_at(now, local_utc_offset(now)); };
  s.identity_fiche = &read_identity_fiche_md;
  s.lore_slugs = &list_agent_lore_slugs;
  s.contacts = [](const DataDir& data) {
    std::vector<pc::ContactEntry> out;
    for (const auto& e : load_v2(data)) out.push_back(prompt_entry(e));
    return out;
  };
  s.contact_visible_to = [](const pc::ContactEntry& entry, std::string_view agent,
                            const std::vector<std::string>& member_ids) {
    // Only the visibility is carried into the probe, so the other fields keep their defaults and
    // cannot influence the answer. Note that the agent and the member ids change places in the
    // call.
    ContactEntry probe;
    probe.visibility = book_visibility(entry);
    return entry_visible_to(probe, member_ids, agent);
  };
  s.network_display_label = &network_display_label;
  s.workspace_fiche = [](const fs::path& folder, std::string_view agent) {
    auto fiche = load_workspace_fiche_for_agent(folder, agent);
    return pc::WorkspaceFiche{std::move(fiche.label), std::move(fiche.text)};
  };
  s.entity_profile_block = &load_entity_profile_block_v1;
  s.workspace_profile_for_prompt = &load_workspace_entity_profile_for_prompt_v1;
  s.hierarchy_chain = [](const DataDir& data, std::string_view workspace_id) {
    std::vector<pc::WorkspaceAncestor> out;
    // The link's id is dropped; the prompt gets the name and profile, in the order the chain was
    // built.
    for (auto& link : build_hierarchy_chain_v1(data, workspace_id))
      out.push_back({std::move(link.name), std::move(link.profile_block)});
    return out;
  };
  s.accessible_workspaces = &collect_accessible_workspaces_md;
  // The table is handed over once it is complete, so entries must be set above this line.
  pc::set_identity_sources(std::move(s));
}

}  // namespace quillmere::identity
