// The card tools: the agent proposes, the chat shows a card, and only the user's decision on it
// acts (the page then calls the command that does the work: the scaffold, the key generation,
// the release, the identity's application, the token's store). The catalogue lists them as read
// tools without approval, since the decision on the card is the approval; a call that reaches
// this plugin instead of the chat's tool loop is refused in words and does nothing.
#pragma once

#include "editor_plugin/tool_table.h"

namespace quillmere::editor_plugin {

void add_card_rows(ToolTable& table);

}  // namespace quillmere::editor_plugin
