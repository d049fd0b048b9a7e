// Repairs of a provider message list before a tool-use call, and the image blocks of attached
// files in the Anthropic form.
//
// validate_tool_pairing removes, pass after pass until a pass changes nothing, every "tool"
// message whose call no assistant message announces, every assistant message with a call that no
// result answers, and strips orphan "tool_result" blocks from user messages (a user message left
// without blocks keeps an empty content list). Ids that are empty never cause a removal. The
// result is the number of messages removed plus blocks stripped; each is logged at warning level.
//
// provider_formatted_blocks rewrites, for "anthropic" only, "image_url" blocks holding a
// "data:{media type};base64,{data}" URL into {"type": "image", "source": {"type": "base64",
// "media_type", "data"}}; every other block (and every block for other providers) is copied.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::chat_engine {

std::size_t validate_tool_pairing(nlohmann::json& messages);

nlohmann::json provider_formatted_blocks(const nlohmann::json& blocks, std::string_view provider_id);

}  // namespace quillmere::chat_engine
