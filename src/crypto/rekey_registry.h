// The stores that seal data register here how a password change finds and re-seals their
// files. The crypto module itself covers every file that is one whole blob ("QMENC1" at its
// start); a store whose files hold sealed parts in another layout (framed messages, lines of
// Base64 blobs) registers a participant for them, and its files are then left to it.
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

// Adds a participant, replacing one registered under the same name.
void register_rekey_participant(RekeyParticipant participant);

// The registered participants in registration order.
std::vector<RekeyParticipant> rekey_participants();

// Removes a participant (for tests).
void unregister_rekey_participant(std::string_view name);

}  // namespace quillmere::crypto
