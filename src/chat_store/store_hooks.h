// What the chat store hooks into the layers below it, installed once by the program (and by
// tests): the purge of its plaintext caches when the vault locks, and the re-sealing of its
// framed files on a password change.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"

namespace quillmere::chat_store {

void install_store_hooks();

// The files of this name that begin with `magic` under the sessions' folders (links not followed;
// the user's and the agents' own file folders passed over).
std::vector<std::filesystem::path> collect_files(const layout::DataDir& data, std::string_view name,
                                                 std::string_view magic);
// The framed messages files under the data directory.
std::vector<std::filesystem::path> collect_framed_messages_files(const layout::DataDir& data);

}  // namespace quillmere::chat_store
