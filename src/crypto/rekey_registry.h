// The stores that seal data register here how a password change finds and re-seals their
// files, in two ways:
// - A sealed folder names where a store keeps whole-blob files ("QMENC1" at their start); a
//   password change re-seals the whole blobs below the registered folders and nowhere else, and
//   passes over the folders below them that hold the user's and the agents' own files. A file
//   there (or anywhere else) that merely begins with the magic is not the system's: it is
//   neither opened nor rewritten, and it cannot block a change.
// - A store whose files hold sealed parts in another layout (framed messages, lines of Base64
//   blobs) registers a participant for them, and its files are then left to it.
// The folders of the stores built so far are registered from the start (the account and its
// settings, the agents, the workspaces); a store added later registers its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/master_key.h"
#include "utils/result.h"

namespace quillmere::crypto {

struct RekeyParticipant {
  std::string name;
  // The files under the data directory that this store seals.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& data_dir)> collect;
  // The new contents of one file: every sealed part opened with old_key and sealed again with
  // new_key, everything else unchanged. An error stops the password change before it commits.
  std::function<Result<std::string>(const std::filesystem::path& path, std::string_view contents, KeyView old_key,
                                    KeyView new_key)>
      reseal;
};

struct SealedFolder {
  std::string store;                     // the store that seals there (unique)
  std::filesystem::path folder;          // relative to the data directory; empty: the data directory
  bool below = true;                     // also every folder below it; else its own files only
  std::vector<std::string> user_folders;  // names of folders below it, at any depth, that hold
                                          // the user's own files (passed over with all they hold)
};

// Adds a sealed folder, replacing one registered for the same store.
void register_sealed_folder(SealedFolder folder);

// The registered sealed folders, the built-in ones first.
std::vector<SealedFolder> sealed_folders();

// Removes a store's sealed folder (for tests).
void unregister_sealed_folder(std::string_view store);

// Adds a participant, replacing one registered under the same name.
void register_rekey_participant(RekeyParticipant participant);

// The registered participants in registration order.
std::vector<RekeyParticipant> rekey_participants();

// Removes a participant (for tests).
void unregister_rekey_participant(std::string_view name);

}  // namespace quillmere::crypto
