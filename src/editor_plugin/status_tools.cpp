/*
 * Registers two read-only rows whose bodies fetch a summary from another subsystem and convert it
 * to the table's value type. Neither body reads the call's context, so agent, session and
 * parameters have no influence on the answer. What may be shown is decided in the called summary
 * functions: nothing is filtered here, so a field added there reaches the agent.
 */
#include "editor_plugin/status_tools.h"

#include "codec/nlohmann_bridge.h"
#include "forge_release/tokens.h"
#include "git_identities/commands.h"

namespace quillmere::editor_plugin {

namespace {

// Shared so that both rows keep the same flags: no approval, no session and no workspace root.
ToolEntry status_row(std::string_view name, std::string_view description, ToolBody body) {
  return ToolEntry{.info = {std::string(name), std::string(description), ToolCategory::Read, false, "read_only", false},
                   .category = ToolCategory::Read,
                   .map_errors = false,
                   .needs_session = false,
                   .reads_root = false,
                   .change = std::nullopt,
                   .run = std::move(body)};
}

}  // namespace

void add_status_tools(ToolTable& table) {
  table.add(status_row("forge_pats_status",
                       "List the user's stored forge PATs: LABELS ONLY (per forge: the names, the default, the DECLARED "
                       "scopes and account); the secrets never leave ~/.git-credentials",
                       [](const ToolContext&) -> Result<codec::Value> {
                         return codec::from_json(forge_release::forge_pats_status_value());
                       }));
  table.add(status_row("git_identities",
                       "List the user's git identities: METADATA ONLY (the label, the authoring name/email, the forge "
                       "username/host, the ssh presence, the ACTIVE flag, the detected badge); the key FILES and the "
                       "secrets never ride",
                       [](const ToolContext&) -> Result<codec::Value> {
                         Result<nlohmann::json> sight = git_identities::git_identities_sight_value();
                         // Unlike the token summary above, this one can fail; its error text is
                         // passed on unchanged.
                         if (!sight) return std::unexpected(sight.error());
                         return codec::from_json(*sight);
                       }));
}

}  // namespace quillmere::editor_plugin
