// What the chat store hooks into the layers below it, installed once by the program (and by
// tests): the purge of its plaintext caches when the vault locks, and the re-sealing of its
// framed files on a password change.
#pragma once

#include <filesystem>
#include <vector>

namespace quillmere::chat_store {

void install_store_hooks();

// The framed messages files under the data directory (links not followed).
std::vector<std::filesystem::path> collect_framed_messages_files(const std::filesystem::path& data);

}  // namespace quillmere::chat_store
