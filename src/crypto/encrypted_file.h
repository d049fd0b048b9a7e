// Encrypted files and payloads: how every store of personal data reads and writes. Sealed
// under the vault's master key while it is unlocked; read back by their first bytes (a blob is
// opened, anything else passes through unchanged).
//
// Plain bytes are written only while the instance has no account yet (before onboarding). Once
// an account exists, a write with the vault locked or absent fails with the locked message and
// writes nothing, so a logout never turns a sealed file into clear text.
//
// Every file write replaces the file through the atomic write (a fresh temporary sibling ending
// in ".qmtmp", fsync, rename), so a crash never leaves a half-written blob.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::crypto {

// True when plain (unsealed) writes are allowed: no account exists in the data directory, or
// there is no data directory.
bool plain_writes_allowed();

// Failures: "Failed to create dir {}: {}", the locked message, "Failed to write {}: {}".
Status write_encrypted_file(const std::filesystem::path& path, std::string_view bytes);

// Failures: "Failed to read {}: {}", "Crypto vault not initialized.", "File is encrypted but
// the vault is locked: {}", the blob decoder's texts unchanged.
Result<std::string> read_encrypted_file(const std::filesystem::path& path);

// A copy of the default when the path does not exist; read_encrypted_file otherwise.
Result<std::string> read_or_default_encrypted_file(const std::filesystem::path& path,
                                                   std::string_view default_bytes);

// The payload sealed under the master key when the vault is unlocked; an unchanged copy while
// plain writes are allowed; else the locked message.
Result<std::string> encrypt_payload_if_unlocked(std::string_view payload);

// An unchanged copy of a plain payload; the opened payload of a sealed one. Failures: "Crypto
// vault not initialized.", "Encrypted frame but the vault is locked.", the decoder's texts.
Result<std::string> decrypt_payload_if_needed(std::string_view payload);

}  // namespace quillmere::crypto
