// The web sources of a turn. extract_citations (the walk over an answer or a tool result) is the
// provider dialects' own; this adds the merge of several lists without repeated urls.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "chat_engine/tool_response.h"
#include "ivra_chat/token_usage.h"

namespace quillmere::prompt_contributors {

using ivra_chat::Citation;
using chat_engine::extract_citations;

// Appends to `into` the citations of `from` whose url is not in `seen`, and adds their urls.
void merge_citations(const std::vector<Citation>& from, std::vector<Citation>& into, std::set<std::string>& seen);

}  // namespace quillmere::prompt_contributors
