// The interface's cache of a chat session: one opaque text per session in
// <data>/instance/chats_cache/<session id>.json, sealed while the vault is unlocked. The back end
// never looks inside it. Commands fail with plain error texts.
#pragma once

#include <optional>
#include <string>

#include "utils/result.h"

namespace quillmere::chat_store {

// The cached text, or none when there is none (or it cannot be read or opened, or is not
// UTF-8). Failures: "QuillmereData directory not found.", "Invalid session_id for cache path.".
Result<std::optional<std::string>> load_chat_cache(const std::string& session_id);
// Replaces the session's cached text. Failures: as above, and the sealed writer's text.
Status save_chat_cache(const std::string& session_id, const std::string& payload);

}  // namespace quillmere::chat_store
