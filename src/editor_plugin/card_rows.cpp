/*
 * Adds one catalogue entry for each row of a fixed table of card tools. The entries differ only in
 * name and description: they share the same read-only settings and a handler that does no work and
 * always returns a refusal. A new row is therefore enough to list another such tool here.
 */
#include "editor_plugin/card_rows.h"

#include "editor_plugin/plugin.h"

namespace quillmere::editor_plugin {

namespace {

struct CardRow {
  std::string_view name;
  std::string_view description;
};

constexpr CardRow kCardRows[] = {
    {"propose_workflow_project",
     "Propose the Quillmere workflow (repo + workflow folders) via a proposal card the user approves"},
    {"ssh_setup",
     "Set up the user's SSH identity via a proposal card the user approves (the engine keygens; the private key is "
     "never shown to the agent)"},
    {"forge_create_release",
     "Publish a release on the user's forge via a proposal card the user approves (the PAT rides ~/.git-credentials, "
     "git's own store, never a tool parameter)"},
    {"git_identity_propose",
     "Propose WHICH of the user's git identities authors a remote's commits via a picker card the user decides (Just "
     "this once / For this project / Decline: the engine applies only after the decision; the agent never writes "
     "user.name)"},
    {"forge_pat_propose",
     "Propose adding a named forge PAT via a proposal card the user approves (the user pastes the token in the card; "
     "the engine stores it in ~/.git-credentials, git's own store; the token is never a tool parameter)"},
};

}  // namespace

void add_card_rows(ToolTable& table) {
  for (const CardRow& row : kCardRows) {
    // An owned copy, because the handler below captures the name and runs after this loop has
    // ended.
    const std::string name(row.name);
    table.add(ToolEntry{
        .info = {name, std::string(row.description), ToolCategory::Read, false, "read_only", false},
        .category = ToolCategory::Read,
        .map_errors = false,
        .needs_session = false,
        .reads_root = false,
        .change = std::nullopt,
        .run = [name](const ToolContext&) -> Result<codec::Value> {
          // The refusal is looked up by tool name when the call arrives; a name without a text of
          // its own gets the general sentence. The context is ignored, so no parameter can change
          // the result.
          return fail(std::string(loop_only_refusal(name).value_or("this tool only dispatches through the chat tool loop")));
        }});
  }
}

}  // namespace quillmere::editor_plugin
