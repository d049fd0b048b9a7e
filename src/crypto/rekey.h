// Re-keying on a password change: every sealed file of the instance, the secret file and the
// account file move from the old password's key to the new one, all or nothing.
//
// change_master_key derives the keys first, then holds the RekeyGuard while it re-seals, so no
// other sealed read or write happens meanwhile (a change of the account in between fails the
// call, and a second password change waits for the first). It stages each file's new contents beside it, commits through the
// journal of rekey_journal.h, and only then replaces the files and installs the new key. A
// failure or a kill at any point leaves an instance that opens completely with the old
// password (before the commit) or completely with the new one (after it; an interrupted
// replacement is finished when the account is next read).
//
// The files come from the participants of rekey_registry.h and from the walk below, which
// finds the whole-blob files in the sealed folders registered there. Outside those folders and
// the user's file folders, a whole blob is re-sealed only when it opens under the old key (a
// store that registered no folder loses nothing); any other is passed over.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "crypto/keyring.h"
#include "utils/result.h"

namespace quillmere::crypto {

// Failures: "QuillmereData directory not found.", "auth.json not found: onboarding not
// complete.", the translated "errors.auth.current_password_incorrect", "Failed to read {}: {}",
// "Failed to decrypt {}: {}", "Global vault not initialized.", and the texts of the steps.
//
// `password_secrets` names secrets that hold the password itself (the saved login password):
// those that are stored take the new password in the same change, sealed with the rest of the
// secret file, so the old password is never handed back after it stopped being the password.
Status change_master_key(std::string_view old_password, std::string_view new_password,
                         const std::vector<std::string_view>& password_secrets = {});
Status change_master_key(Keyring& keyring, std::string_view old_password, std::string_view new_password,
                         const std::vector<std::string_view>& password_secrets = {});

// The whole-blob files in the registered sealed folders (in registration order, each folder
// walked as below), without secrets.enc; each file once.
std::vector<std::filesystem::path> collect_encrypted_files(const std::filesystem::path& data_dir);

// Appends every whole-blob file below `folder` (in listing order, depth first) except `skip`,
// passing over the folders named in `passed_over` (at any depth) and, unless `below`, every
// sub-folder. Links are not followed, so the walk stays inside the folder and ends on link
// cycles; temporary and staging files (".tmp", "qmtmp", ".qmrekey") and the re-key journal are
// not stored data and are passed over, as is the key check file, which is sealed afresh.
void walk_encrypted_files(const std::filesystem::path& folder, const std::filesystem::path& skip,
                          std::vector<std::filesystem::path>& out, const std::vector<std::string>& passed_over = {},
                          bool below = true);

}  // namespace quillmere::crypto
