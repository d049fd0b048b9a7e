#include "crypto/encrypted_file.h"

#include <fmt/format.h>

#include "crypto/atomic_write.h"
#include "crypto/auth_store.h"
#include "crypto/blob.h"
#include "crypto/sealed_io_gate.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"
#include "fsio/path_lock.h"
#include "utils/data_dir.h"

namespace quillmere::crypto {

namespace fs = std::filesystem;

namespace {

Status write_whole(const fs::path& path, std::string_view bytes) {
  if (auto st = atomic_write_to_path(path, bytes); !st) {
    return fail(fmt::format("Failed to write {}: {}", path.string(), st.error()));
  }
  return {};
}

}  // namespace

bool plain_writes_allowed() {
  auto data_dir = utils::find_quillmere_data_dir();
  return !data_dir || !account_exists(*data_dir);
}

Status write_encrypted_file(const fs::path& path, std::string_view bytes) {
  SealedIoGuard gate;  // a password change in progress finishes before this write starts
  // The file's writer lock comes before the key, the order of every store that reads and
  // rewrites a file under its lock; taken inside the key's work it would deadlock against them.
  fsio::PathLock file_lock(path);
  auto vault = global_vault();
  const bool sealed = vault && !vault->is_locked();
  if (!sealed && !plain_writes_allowed()) return fail(instance_locked_message());
  if (auto st = fsio::create_parent_dirs(path); !st) return st;
  if (!sealed) return write_whole(path, bytes);
  // Only the sealing holds the key: the file I/O (fsync included) runs after it is released,
  // so a slow disk write never keeps any other thread from opening or sealing its own files.
  auto blob = vault->with_master_key([&](KeyView key) { return encrypt_bytes(bytes, key); });
  if (!blob) return fail(blob.error());
  return write_whole(path, *blob);
}

Result<std::string> read_encrypted_file(const fs::path& path) {
  SealedIoGuard gate;  // the file and the key it is opened with belong to the same generation
  auto contents = fsio::read_file(path);
  if (!contents) return fail(contents.error());
  if (!looks_sealed(*contents)) return contents;
  auto vault = global_vault();
  if (!vault) return fail("Crypto vault not initialized.");
  if (vault->is_locked()) return fail(fmt::format("File is encrypted but the vault is locked: {}", path.string()));
  return vault->with_master_key([&](KeyView key) { return decrypt_bytes_in_place(std::move(*contents), key); });
}

Result<std::string> read_or_default_encrypted_file(const fs::path& path, std::string_view default_bytes) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::string(default_bytes);
  return read_encrypted_file(path);
}

Result<std::string> encrypt_payload_if_unlocked(std::string_view payload) {
  auto vault = global_vault();
  if (vault && !vault->is_locked()) {
    auto sealed = vault->with_master_key([&](KeyView key) { return encrypt_bytes(payload, key); });
    if (sealed) return sealed;
  }
  if (!plain_writes_allowed()) return fail(instance_locked_message());
  return std::string(payload);
}

Result<std::string> decrypt_payload_if_needed(std::string_view payload) {
  if (!looks_sealed(payload)) return std::string(payload);
  auto vault = global_vault();
  if (!vault) return fail("Crypto vault not initialized.");
  if (vault->is_locked()) return fail("Encrypted frame but the vault is locked.");
  return vault->with_master_key([&](KeyView key) { return decrypt_bytes(payload, key); });
}

}  // namespace quillmere::crypto
