#include "crypto/rekey.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include "crypto/auth_store.h"
#include "crypto/blob.h"
#include "crypto/key_cache.h"
#include "crypto/password.h"
#include "crypto/rekey_journal.h"
#include "crypto/rekey_registry.h"
#include "crypto/sealed_io_gate.h"
#include "crypto/secret_store.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"
#include "i18n/messages.h"
#include "utils/data_dir.h"

namespace quillmere::crypto {

namespace fs = std::filesystem;

namespace {

bool is_scratch_name(const std::string& name) {
  return name.ends_with(".tmp") || name.ends_with("qmtmp") || name.ends_with(".qmrekey") || name == "rekey.journal";
}

// Whether the file's first bytes are the blob magic (only the magic is read).
bool starts_with_magic(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[6];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && std::string_view(head, sizeof head) == kBlobMagic;
}

bool inside(const fs::path& data_dir, const fs::path& path) {
  auto rel = path.lexically_normal().lexically_relative(data_dir.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

// One file to re-seal and how.
struct Item {
  fs::path target;
  int participant = -1;  // index into the participant list; -1: whole-blob file
};

Result<std::string> reseal_whole_blob(const fs::path& path, std::string_view contents, KeyView old_key,
                                      KeyView new_key) {
  auto plain = decrypt_bytes(contents, old_key);
  if (!plain) return fail(fmt::format("Failed to decrypt {}: {}", path.string(), plain.error()));
  std::string blob = encrypt_bytes(*plain, new_key);
  OPENSSL_cleanse(plain->data(), plain->size());
  return blob;
}

}  // namespace

namespace {

// The walk of walk_encrypted_files, entering a sub-folder only when `enter` says so.
void walk_blobs(const fs::path& folder, const fs::path& skip, std::vector<fs::path>& out,
                const std::function<bool(const fs::path&)>& enter) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code sec;
    if (entry.is_symlink(sec)) continue;
    if (entry.is_directory(sec)) {
      if (enter(entry.path())) walk_blobs(entry.path(), skip, out, enter);
      continue;
    }
    if (!entry.is_regular_file(sec)) continue;
    if (entry.path() == skip) continue;
    const std::string name = entry.path().filename().string();
    if (is_scratch_name(name) || name == "key_check.enc") continue;
    if (starts_with_magic(entry.path())) out.push_back(entry.path());
  }
}

// Whole blobs outside every sealed folder that is walked with all below it, and outside the
// user's file folders.
std::vector<fs::path> collect_loose_blobs(const fs::path& data_dir) {
  std::set<fs::path> covered;
  std::set<std::string> user_folders;
  for (const SealedFolder& f : sealed_folders()) {
    if (f.below) covered.insert((data_dir / f.folder).lexically_normal());
    user_folders.insert(f.user_folders.begin(), f.user_folders.end());
  }
  std::vector<fs::path> out;
  if (covered.contains(data_dir.lexically_normal())) return out;
  walk_blobs(data_dir, secrets_path(data_dir), out, [&](const fs::path& dir) {
    return !covered.contains(dir.lexically_normal()) && !user_folders.contains(dir.filename().string());
  });
  return out;
}

}  // namespace

void walk_encrypted_files(const fs::path& folder, const fs::path& skip, std::vector<fs::path>& out,
                          const std::vector<std::string>& passed_over, bool below) {
  walk_blobs(folder, skip, out, [&](const fs::path& dir) {
    return below && std::find(passed_over.begin(), passed_over.end(), dir.filename().string()) == passed_over.end();
  });
}

std::vector<fs::path> collect_encrypted_files(const fs::path& data_dir) {
  std::vector<fs::path> found;
  for (const SealedFolder& f : sealed_folders()) {
    const fs::path folder = (data_dir / f.folder).lexically_normal();
    if (!f.folder.empty() && !inside(data_dir, folder)) continue;
    // A registered folder that is a link is not entered: the walk stays inside the data directory.
    std::error_code ec;
    if (!f.folder.empty() && fs::symlink_status(folder, ec).type() != fs::file_type::directory) continue;
    walk_encrypted_files(folder, secrets_path(data_dir), found, f.user_folders, f.below);
  }
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (auto& path : found) {
    if (seen.insert(path).second) out.push_back(std::move(path));
  }
  return out;
}

Status change_master_key(std::string_view old_password, std::string_view new_password,
                         const std::vector<std::string_view>& password_secrets) {
  return change_master_key(*default_keyring(), old_password, new_password, password_secrets);
}

Status change_master_key(Keyring& keyring, std::string_view old_password, std::string_view new_password,
                         const std::vector<std::string_view>& password_secrets) {
  // The Argon2id work (four passes over 64 MiB) runs before the gate closes, so other sealed
  // reads and writes are held only while files are rewritten.
  auto found = utils::find_quillmere_data_dir();
  if (!found) return fail(std::string(utils::kDataDirNotFound));
  const fs::path data_dir = *found;
  if (auto st = recover_interrupted_rekey(data_dir); !st) return st;

  auto auth = read_auth(data_dir);
  if (!auth) return fail("auth.json not found: onboarding not complete.");
  if (!verify_password(old_password, auth->password_hash)) {
    return fail(i18n::translate_message("errors.auth.current_password_incorrect"));
  }
  auto salt = decode_salt(auth->key_salt);
  if (!salt) return fail(salt.error());
  auto old_key = derive_master_key(old_password, *salt);
  if (!old_key) return fail(old_key.error());

  const Salt new_salt = random_salt();
  auto new_key = derive_master_key(new_password, new_salt);
  if (!new_key) return fail(new_key.error());
  auto new_hash = hash_password(new_password);
  if (!new_hash) return fail(new_hash.error());
  auto vault = global_vault();
  if (!vault) return fail("Global vault not initialized.");

  RekeyGuard exclusive;  // no sealed read or write anywhere until this returns
  if (auto st = recover_interrupted_rekey(data_dir); !st) return st;
  if (read_auth(data_dir) != auth) {
    return fail("The account changed while the new password was being prepared; try again.");
  }

  // Which files to re-seal: those the registered stores claim, then every other whole blob.
  const std::vector<RekeyParticipant> participants = rekey_participants();
  const fs::path secrets_file = secrets_path(data_dir);
  const fs::path auth_file = auth_path(data_dir);
  const fs::path check_file = key_check_path(data_dir);
  std::vector<Item> items;
  std::set<fs::path> claimed = {secrets_file, auth_file, check_file};
  for (size_t i = 0; i < participants.size(); ++i) {
    if (!participants[i].collect) continue;
    for (auto& path : participants[i].collect(data_dir)) {
      if (inside(data_dir, path) && claimed.insert(path).second) items.push_back({path, static_cast<int>(i)});
    }
  }
  for (auto& path : collect_encrypted_files(data_dir)) {
    if (claimed.insert(path).second) items.push_back({path, -1});
  }
  // A whole blob outside every sealed folder that opens under the old key was sealed by this
  // instance through a store that registered no folder: it is re-sealed with the rest, so it is
  // not lost. Anything else there (a file that only begins with the magic, or was sealed
  // elsewhere) is not the system's and is passed over.
  for (auto& path : collect_loose_blobs(data_dir)) {
    if (claimed.contains(path)) continue;
    auto contents = fsio::read_file(path);
    if (!contents) continue;
    auto plain = decrypt_bytes(*contents, old_key->view());
    if (!plain) continue;
    OPENSSL_cleanse(plain->data(), plain->size());
    spdlog::warn("crypto: {} is sealed under the instance key outside every registered sealed folder; re-sealing it",
                 path.string());
    claimed.insert(path);
    items.push_back({std::move(path), -1});
  }

  auto secrets = EncryptedStore::load(data_dir, old_key->view());
  if (!secrets) return fail(secrets.error());

  AuthStore new_auth = *auth;
  new_auth.password_hash = *new_hash;
  new_auth.key_salt = encode_salt(new_salt);

  // The account file goes last, so the files are in place before the password changes.
  std::vector<fs::path> targets;
  for (const auto& item : items) targets.push_back(item.target);
  targets.push_back(check_file);
  targets.push_back(secrets_file);
  targets.push_back(auth_file);

  // Prepare: nothing of the instance changes until the commit.
  if (auto st = write_rekey_journal(data_dir, RekeyJournalState::kPrepared, targets); !st) {
    (void)roll_back_rekey(data_dir, targets);
    return st;
  }
  auto abort_with = [&](std::string error) -> Status {
    (void)roll_back_rekey(data_dir, targets);
    return fail(std::move(error));
  };
  auto stage = [&](const fs::path& target, std::string_view bytes) {
    return fsio::rewrite_in_place(rekey_staged_path(target), bytes);
  };
  for (const auto& item : items) {
    auto contents = fsio::read_file(item.target);
    if (!contents) return abort_with(contents.error());
    auto resealed = item.participant < 0
                        ? reseal_whole_blob(item.target, *contents, old_key->view(), new_key->view())
                        : participants[item.participant].reseal(item.target, *contents, old_key->view(),
                                                                new_key->view());
    if (!resealed) return abort_with(resealed.error());
    if (auto st = stage(item.target, *resealed); !st) return abort_with(st.error());
  }
  auto check_blob = seal_key_check(new_key->view());
  if (!check_blob) return abort_with(check_blob.error());
  if (auto st = stage(check_file, *check_blob); !st) return abort_with(st.error());
  EncryptedStore::Map new_secrets = secrets->secrets();
  for (std::string_view name : password_secrets) {
    if (auto it = new_secrets.find(name); it != new_secrets.end()) {
      OPENSSL_cleanse(it->second.data(), it->second.size());
      it->second = std::string(new_password);
    }
  }
  auto secrets_blob = EncryptedStore(secrets_file, std::move(new_secrets)).seal(new_key->view());
  if (!secrets_blob) return abort_with(secrets_blob.error());
  if (auto st = stage(secrets_file, *secrets_blob); !st) return abort_with(st.error());
  auto auth_bytes = serialize_auth(new_auth);
  if (!auth_bytes) return abort_with(auth_bytes.error());
  if (auto st = stage(auth_file, *auth_bytes); !st) return abort_with(st.error());

  // Commit. A failed journal write may still have reached the disk (a failure after its
  // rename); what the disk says decides.
  if (auto st = write_rekey_journal(data_dir, RekeyJournalState::kCommitted, targets); !st) {
    auto on_disk = read_rekey_journal(data_dir);
    bool committed = on_disk && *on_disk && (*on_disk)->state == RekeyJournalState::kCommitted;
    if (!committed) return abort_with(st.error());
  }

  // Apply. From here on the new password is the instance's password.
  Status applied = roll_forward_rekey(data_dir, targets);
  if (!applied) applied = roll_forward_rekey(data_dir, targets);
  if (!applied) {
    // Part of the files are under the new key and part still wait beside their targets. A write
    // under either key now would be lost when the staged copies go in, so the vault stays locked
    // until a later login (or start) finishes the replacement.
    vault->lock();
    spdlog::error("crypto: password change committed but not yet applied: {}", applied.error());
    return fail(fmt::format("The new password is saved, but some files could not be replaced yet ({}); "
                            "the instance stays locked until they are: log in with the new password.",
                            applied.error()));
  }
  vault->unlock(MasterKey(new_key->view()));

  if (auth->stay_logged_in_device_id) {
    if (auto st = cache_master_key_for_device(keyring, new_key->view(), *auth->stay_logged_in_device_id); !st) {
      spdlog::warn("SPEC_165: failed to update OS keyring cache after password change: {}", st.error());
    }
  }
  spdlog::info("SPEC_165: password changed successfully: re-encrypted {} files + secrets.enc", items.size());
  return {};
}

}  // namespace quillmere::crypto
