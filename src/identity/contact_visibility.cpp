#include "identity/contact_visibility.h"

#include <algorithm>

#include "layout/data_folders.h"
#include "agents/agent_folders.h"
#include "identity/unicode_case.h"
#include "utils/text.h"
#include "workspace_v1/agent_index.h"

namespace quillmere::identity {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// An emptied list becomes "none", so a revoke leaves no entry with a list kind and nothing in it:
// agents ["a"] without "a" turns into "none".
Visibility narrowed(Visibility::Kind kind, std::vector<std::string> ids) {
  if (ids.empty()) return {Visibility::Kind::kNone, {}};
  return {kind, std::move(ids)};
}

}  // namespace

bool entry_visible_to(const ContactEntry& entry, const std::vector<std::string>& member_workspace_ids,
                      std::string_view agent) {
  const Visibility& v = entry.visibility;
  switch (v.kind) {
    case Visibility::Kind::kNone: return false;
    case Visibility::Kind::kAllAgents: return true;
    case Visibility::Kind::kWorkspaces:
      // One shared workspace is enough: ids {"w1", "w2"} match an agent that belongs only to "w2".
      // An empty list matches nobody.
      return std::any_of(v.ids.begin(), v.ids.end(), [&](const std::string& id) { return contains(member_workspace_ids, id); });
    case Visibility::Kind::kAgents: return contains(v.ids, agent);
  }
  return false;
}

Result<std::vector<ContactEntry>> list_contacts_for_agent_sync(const layout::DataDir& data, std::string_view agent) {
  const auto member_ids = workspace_v1::agent_member_workspace_ids(data, agent);
  auto book = load_contacts(data);
  if (!book) return fail(book.error());
  std::vector<ContactEntry> out;
  // Each entry is tested before it is moved out of the local book, and the stored order is kept.
  for (auto& entry : *book)
    if (entry_visible_to(entry, member_ids, agent)) out.push_back(std::move(entry));
  return out;
}

Status revoke_visibility(const layout::DataDir& data, std::string_view agent, std::string_view value,
                         const std::vector<std::string>& all_agents, const std::vector<std::string>& member_workspace_ids) {
  const std::string wanted = unicode_lowercase(utils::trim_whitespace(value));
  auto book = load_contacts(data);
  if (!book) return fail(book.error());
  bool found = false;
  for (ContactEntry& entry : *book) {
    if (entry.kind != ContactKind::kEmail || entry.value != wanted) continue;
    found = true;
    Visibility& v = entry.visibility;
    std::vector<std::string> kept;
    switch (v.kind) {
      case Visibility::Kind::kNone: break;
      case Visibility::Kind::kAllAgents:
        // "All agents" cannot express an exception, so it becomes a fixed list of names: with
        // agents a, b and c, revoking b leaves ["a", "c"]. An agent created later is not on that
        // list.
        for (const auto& name : all_agents)
          if (name != agent) kept.push_back(name);
        v = narrowed(Visibility::Kind::kAgents, std::move(kept));
        break;
      case Visibility::Kind::kWorkspaces:
        // Every workspace the agent belongs to is dropped, so other agents that saw the contact
        // only through those workspaces lose it too.
        for (const auto& id : v.ids)
          if (!contains(member_workspace_ids, id)) kept.push_back(id);
        v = narrowed(Visibility::Kind::kWorkspaces, std::move(kept));
        break;
      case Visibility::Kind::kAgents:
        for (const auto& name : v.ids)
          if (name != agent) kept.push_back(name);
        v = narrowed(Visibility::Kind::kAgents, std::move(kept));
        break;
    }
  }
  // An entry already at "none" counts as found, so repeating a revoke succeeds; only an address
  // absent from the book fails, before any write.
  if (!found) return fail("no email entry " + wanted + " in the book.");
  // save_v2 skips the owner check, so an entry owned by an agent that no longer exists does not
  // block a revoke.
  return save_v2(data, *book);
}

Status revoke_agent_visibility_sync(const layout::DataDir& data, std::string_view agent, std::string_view value) {
  return revoke_visibility(data, agent, value, agents::all_agent_names(data),
                           workspace_v1::agent_member_workspace_ids(data, agent));
}

std::string network_display_label(std::string_view network) { return upper_first(network); }

}  // namespace quillmere::identity
