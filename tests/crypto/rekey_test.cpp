#include "crypto/rekey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "crypto/auth_store.h"
#include "crypto/base64.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/key_cache.h"
#include "crypto/password.h"
#include "crypto/rekey_journal.h"
#include "crypto/rekey_registry.h"
#include "crypto/secret_store.h"
#include "crypto/vault.h"
#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::crypto {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

constexpr const char* kOld = "old password";
constexpr const char* kNew = "new password";

MasterKey key_for(const fs::path& data, const char* password) {
  auto auth = parse_auth(read_file(auth_path(data)));
  auto salt = decode_salt(auth->key_salt);
  return std::move(*derive_master_key(password, *salt));
}

// An instance with an account, sealed files at several depths, a plain file and secrets.
class Rekey : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = init_global_vault();
    keyring_ = std::make_shared<InMemoryKeyring>();
    const Salt salt = random_salt();
    AuthStore auth{1, *hash_password(kOld), encode_salt(salt), true, std::nullopt, std::nullopt, "ana", "Ana"};
    ASSERT_TRUE(write_auth(data(), auth));
    MasterKey key = std::move(*derive_master_key(kOld, salt));
    sealed_ = {
        {data() / "user/settings/user_config.json", R"({"preferred_language":"en"})"},
        {data() / "agents/ivra/a/b/c/d/deep.json", "deep content"},
        {data() / "user/SESSIONS/s1/manifest.json", std::string(5000, 'm')},
        {data() / "user/USER/empty.md", ""},
    };
    for (const auto& [path, plain] : sealed_) {
      fs::create_directories(path.parent_path());
      write_file(path, encrypt_bytes(plain, key.view()));
    }
    write_file(data() / "agents/ivra/notes.txt", "plain notes");
    secrets_ = {{"provider:openai", "sk-1"}, {"auth:saved_password", kOld}};
    ASSERT_TRUE(EncryptedStore(secrets_path(data()), secrets_).save(key.view()));
    ASSERT_TRUE(write_key_check(data(), key.view()));
    vault_->unlock(std::move(key));
  }
  void TearDown() override { vault_->lock(); }

  const fs::path& data() const { return data_.data(); }

  void auth_with_device(const char* device_id) {
    auto auth = read_auth(data());
    auth->stay_logged_in_device_id = device_id;
    ASSERT_TRUE(write_auth(data(), *auth));
  }

  std::map<fs::path, std::string> snapshot() const {
    std::map<fs::path, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(data())) {
      if (e.is_regular_file()) files[e.path()] = read_file(e.path());
    }
    return files;
  }

  // After a restart (the account is read again): exactly one password opens the instance, and
  // every sealed file, the secrets and the key check open with its key to what they held.
  const char* opening_password(std::vector<const char*> candidates = {kOld, kNew}) {
    auto auth = read_auth(data());
    EXPECT_TRUE(auth);
    if (!auth) return nullptr;
    const char* pw = nullptr;
    int opening = 0;
    for (const char* c : candidates) {
      if (verify_password(c, auth->password_hash)) {
        pw = c;
        ++opening;
      }
    }
    EXPECT_EQ(opening, 1);
    if (!pw) return nullptr;
    const MasterKey key = key_for(data(), pw);
    for (const auto& [path, plain] : sealed_) {
      EXPECT_EQ(decrypt_bytes(read_file(path), key.view()), plain) << path << " with " << pw;
    }
    auto store = EncryptedStore::load(data(), key.view());
    EXPECT_TRUE(store) << (store ? "" : store.error());
    if (store) {
      EXPECT_EQ(store->secrets(), secrets_);
    }
    EXPECT_TRUE(key_matches_instance(data(), key.view()));
    EXPECT_EQ(read_file(data() / "agents/ivra/notes.txt"), "plain notes");
    for (auto& e : fs::recursive_directory_iterator(data())) {
      EXPECT_FALSE(e.path().string().ends_with(".qmrekey")) << e.path();
    }
    EXPECT_FALSE(fs::exists(rekey_journal_path(data())));
    return pw;
  }

  TempDataDir data_;
  std::shared_ptr<MasterKeyVault> vault_;
  std::shared_ptr<InMemoryKeyring> keyring_;
  std::map<fs::path, std::string> sealed_;
  EncryptedStore::Map secrets_;
};

TEST_F(Rekey, WrongOldPasswordChangesNothing) {
  const auto before = snapshot();
  auto st = change_master_key(*keyring_, "not it", kNew);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Current password is incorrect.");
  EXPECT_EQ(snapshot(), before);
  EXPECT_STREQ(opening_password(), kOld);
}

TEST_F(Rekey, ReSealsEverySealedFileAndInstallsTheNewKey) {
  auth_with_device("device-1");
  ASSERT_TRUE(change_master_key(*keyring_, kOld, kNew));
  EXPECT_STREQ(opening_password(), kNew);
  const MasterKey fresh = key_for(data(), kNew);
  auto held = vault_->with_master_key([&](KeyView k) { return keys_equal(k, fresh.view()); });
  EXPECT_EQ(held, true);
  auto cached = try_cached_master_key(*keyring_, "device-1");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(keys_equal(cached->view(), fresh.view()));
  // Writes after the change seal under the new key.
  ASSERT_TRUE(write_encrypted_file(data() / "after.json", "later"));
  EXPECT_EQ(decrypt_bytes(read_file(data() / "after.json"), fresh.view()), "later");
}

// A secret named as holding the password takes the new one in the same change; a named secret
// that is not stored is not created, and the other secrets keep their values.
TEST_F(Rekey, PasswordSecretsTakeTheNewPassword) {
  ASSERT_TRUE(change_master_key(*keyring_, kOld, kNew, {"auth:saved_password", "auth:absent"}));
  secrets_["auth:saved_password"] = kNew;
  EXPECT_STREQ(opening_password(), kNew);
}

TEST_F(Rekey, UnreachableKeyringDoesNotFailTheChange) {
  auth_with_device("device-1");
  keyring_->set_available(false);
  ASSERT_TRUE(change_master_key(*keyring_, kOld, kNew));
  EXPECT_STREQ(opening_password(), kNew);
}

TEST_F(Rekey, WithoutASecretFileTheNewOneIsEmpty) {
  fs::remove(secrets_path(data()));
  secrets_.clear();
  ASSERT_TRUE(change_master_key(*keyring_, kOld, kNew));
  EXPECT_STREQ(opening_password(), kNew);
}

TEST_F(Rekey, UnopenableSealedFileStopsTheChangeBeforeAnyWrite) {
  write_file(data() / "agents/foreign.json", encrypt_bytes("x", MasterKey().view()));
  const auto before = snapshot();
  auto st = change_master_key(*keyring_, kOld, kNew);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Failed to decrypt " + (data() / "agents/foreign.json").string() + ": "))
      << st.error();
  EXPECT_EQ(snapshot(), before);
}

// A file that merely begins with the magic where the user's and the agents' own files lie (an
// agent's received files, its references and scratch folder, at any depth of agent names, a chat
// session's attachments, or a folder no store seals into) is the user's: neither opened nor
// rewritten, and no obstacle to the change, even when it would not open under the old key.
TEST_F(Rekey, FilesOutsideTheSealedFoldersArePassedOver) {
  const std::string foreign_blob = encrypt_bytes("not ours", MasterKey().view());
  const std::map<fs::path, std::string> strays = {
      {data() / "agents/ivra/Files/Received/report.bin", "QMENC1 received bytes"},
      {data() / "agents/team/ada/References/Images/face.png", foreign_blob},
      {data() / "agents/ivra/.scratch/draft.md", foreign_blob},
      {data() / "user/SESSIONS/s1/attachments/upload.bin", foreign_blob},
      {data() / "Downloads/archive.enc", foreign_blob},
  };
  for (const auto& [path, bytes] : strays) {
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
  }
  ASSERT_TRUE(change_master_key(*keyring_, kOld, kNew));
  EXPECT_STREQ(opening_password(), kNew);
  for (const auto& [path, bytes] : strays) EXPECT_EQ(read_file(path), bytes) << path;
}

// A file sealed under the instance key outside every registered folder (by a store that
// registered none) is not lost: it is re-sealed with the rest.
TEST_F(Rekey, InstanceBlobsOutsideTheSealedFoldersAreNotLost) {
  const fs::path loose = data() / "new-store/records/r.json";
  fs::create_directories(loose.parent_path());
  write_file(loose, encrypt_bytes("loose record", key_for(data(), kOld).view()));
  sealed_[loose] = "loose record";
  write_file(data() / "new-store/records/stray.bin", "QMENC1 not a blob");
  ASSERT_TRUE(change_master_key(*keyring_, kOld, kNew));
  EXPECT_STREQ(opening_password(), kNew);
  EXPECT_EQ(read_file(data() / "new-store/records/stray.bin"), "QMENC1 not a blob");
}

// A store added later registers the folder it seals into, and its files are re-sealed too.
TEST_F(Rekey, RegisteredSealedFoldersAreReSealed) {
  register_sealed_folder({"test store", "store-folder", true, {"Files"}});
  const MasterKey old_key = key_for(data(), kOld);
  sealed_[data() / "store-folder/one/record.json"] = "record";
  fs::create_directories(data() / "store-folder/one");
  fs::create_directories(data() / "store-folder/Files");
  write_file(data() / "store-folder/Files/kept.bin", encrypt_bytes("kept", old_key.view()));
  write_file(data() / "store-folder/one/record.json", encrypt_bytes("record", old_key.view()));
  auto st = change_master_key(*keyring_, kOld, kNew);
  unregister_sealed_folder("test store");
  ASSERT_TRUE(st) << st.error();
  EXPECT_STREQ(opening_password(), kNew);
  EXPECT_EQ(decrypt_bytes(read_file(data() / "store-folder/Files/kept.bin"), old_key.view()), "kept");
}

// A store with its own layout (here: lines of Base64 blobs) registers how to re-seal it.
TEST_F(Rekey, RegisteredStoresAreReSealedToo) {
  const fs::path log = data() / "user/SESSIONS/s1/actions.log";
  {
    const MasterKey old_key = key_for(data(), kOld);
    write_file(log, base64_encode(encrypt_bytes("line one", old_key.view())) + "\n" +
                        base64_encode(encrypt_bytes("line two", old_key.view())) + "\n");
  }
  register_rekey_participant(
      {"test-lines",
       [log](const fs::path&) { return std::vector<fs::path>{log}; },
       [](const fs::path&, std::string_view contents, KeyView old_key, KeyView new_key) -> Result<std::string> {
         std::string out;
         size_t start = 0;
         while (start < contents.size()) {
           size_t end = contents.find('\n', start);
           auto blob = base64_decode(contents.substr(start, end - start));
           if (!blob) return fail(blob.error());
           auto plain = decrypt_bytes(*blob, old_key);
           if (!plain) return fail(plain.error());
           out += base64_encode(encrypt_bytes(*plain, new_key)) + "\n";
           start = end + 1;
         }
         return out;
       }});
  auto st = change_master_key(*keyring_, kOld, kNew);
  unregister_rekey_participant("test-lines");
  ASSERT_TRUE(st) << st.error();
  const MasterKey fresh = key_for(data(), kNew);
  const std::string text = read_file(log);
  const auto nl = text.find('\n');
  EXPECT_EQ(decrypt_bytes(*base64_decode(text.substr(0, nl)), fresh.view()), "line one");
  EXPECT_EQ(decrypt_bytes(*base64_decode(text.substr(nl + 1, text.size() - nl - 2)), fresh.view()), "line two");
}

// Sealed writes that arrive during a change wait for it, and then seal under the new key.
TEST_F(Rekey, OtherSealedWritesWaitForTheChange) {
  std::atomic<bool> in_reseal{false}, release{false};
  const fs::path marker = data() / "agents/ivra/slow.json";
  {
    const MasterKey old_key = key_for(data(), kOld);
    write_file(marker, encrypt_bytes("slow", old_key.view()));
  }
  sealed_[marker] = "slow";
  register_rekey_participant({"test-slow", [marker](const fs::path&) { return std::vector<fs::path>{marker}; },
                              [&](const fs::path&, std::string_view contents, KeyView old_key,
                                  KeyView new_key) -> Result<std::string> {
                                in_reseal = true;
                                while (!release) std::this_thread::yield();
                                return encrypt_bytes(*decrypt_bytes(contents, old_key), new_key);
                              }});
  std::thread change([&] { EXPECT_TRUE(change_master_key(*keyring_, kOld, kNew)); });
  while (!in_reseal) std::this_thread::yield();
  std::atomic<bool> written{false};
  const fs::path during = data() / "user/settings/user_config.json";
  std::thread writer([&] {
    EXPECT_TRUE(write_encrypted_file(during, "written during the change"));
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(written.load());
  release = true;
  change.join();
  writer.join();
  unregister_rekey_participant("test-slow");
  sealed_[during] = "written during the change";
  EXPECT_STREQ(opening_password(), kNew);
}

// Two changes from the same password at once: one wins, the other is refused, and the
// instance opens with the winner's password.
TEST_F(Rekey, ConcurrentChangesLeaveOneWinner) {
  constexpr const char* kOther = "other new password";
  Status a, b;
  std::thread first([&] { a = change_master_key(*keyring_, kOld, kNew); });
  std::thread second([&] { b = change_master_key(*keyring_, kOld, kOther); });
  first.join();
  second.join();
  EXPECT_NE(a.has_value(), b.has_value());
  const char* pw = opening_password({kOld, kNew, kOther});
  EXPECT_STREQ(pw, a ? kNew : kOther);
}

// One file keeps refusing its replacement after the commit: the change reports it and leaves
// the vault locked (a write under either key would be overwritten by the staged copies), no
// cached key unlocks meanwhile, and once the disk works again the next read of the account
// finishes the change with every file intact.
TEST_F(Rekey, ReplacementThatKeepsFailingLeavesTheInstanceLockedUntilFinished) {
  const MasterKey old_key = key_for(data(), kOld);
  ASSERT_TRUE(cache_master_key_for_device(*keyring_, old_key.view(), "device-1"));
  const fs::path settings = data() / "user/settings/user_config.json";
  {
    fsio::ScopedFault fault({fsio::FaultPoint::kBeforeRename, 0, "deep.json", false, true});
    auto st = change_master_key(*keyring_, kOld, kNew);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("log in with the new password"), std::string::npos) << st.error();
    EXPECT_TRUE(vault_->is_locked());
    EXPECT_TRUE(committed_rekey_pending(data()));

    auto written = write_encrypted_file(settings, R"({"preferred_language":"fr"})");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Instance is locked \u2014 master key not available.");
    EXPECT_FALSE(unlock_with_cached_key(*vault_, *keyring_, data(), "device-1"));
    EXPECT_TRUE(vault_->is_locked());
  }
  EXPECT_STREQ(opening_password(), kNew);
  EXPECT_FALSE(committed_rekey_pending(data()));
}

struct FaultCase {
  fsio::FaultPoint point;
  bool crash;
};

std::string fault_case_name(const ::testing::TestParamInfo<FaultCase>& info) {
  static const char* const names[] = {"ShortWrite", "Fsync", "BeforeRename", "AfterRename"};
  return std::string(names[static_cast<int>(info.param.point)]) + (info.param.crash ? "Kill" : "Error");
}

class RekeyFault : public Rekey, public ::testing::WithParamInterface<FaultCase> {};

// Every write step of the change fails in turn, once as an error the change sees and once as
// a kill; after a restart the instance opens completely with exactly one of the passwords.
TEST_P(RekeyFault, InterruptedChangeOpensWithExactlyOnePassword) {
  const FaultCase fc = GetParam();
  int fired_cases = 0;
  for (int skip = 0;; ++skip) {
    Status st;
    bool fired = false;
    {
      fsio::ScopedFault fault({fc.point, skip, "", fc.crash});
      st = change_master_key(*keyring_, kOld, kNew);
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_TRUE(st) << st.error();
      EXPECT_STREQ(opening_password(), kNew);
      break;
    }
    ++fired_cases;
    // The vault holds the key of the password the account verifies once recovered, unless the
    // change could not finish its replacement (only a kill does that here: an error is retried),
    // which leaves the vault locked for the next login.
    const bool locked = vault_->is_locked();
    EXPECT_TRUE(!locked || fc.crash) << "skip " << skip;
    const char* pw = opening_password();
    ASSERT_NE(pw, nullptr);
    if (!locked) {
      const MasterKey expected = key_for(data(), pw);
      auto held = vault_->with_master_key([&](KeyView k) { return keys_equal(k, expected.view()); });
      EXPECT_EQ(held, true) << "skip " << skip;
    }
    if (st) {
      EXPECT_STREQ(pw, kNew) << "success was reported, so the new password must open";
    }
    // Start from the old password again for the next step.
    if (std::string(pw) == kNew) {
      ASSERT_TRUE(change_master_key(*keyring_, kNew, kOld));
    }
  }
  EXPECT_GE(fired_cases, 3);
}

INSTANTIATE_TEST_SUITE_P(Steps, RekeyFault,
                         ::testing::Values(FaultCase{fsio::FaultPoint::kShortWrite, false},
                                           FaultCase{fsio::FaultPoint::kShortWrite, true},
                                           FaultCase{fsio::FaultPoint::kFsync, false},
                                           FaultCase{fsio::FaultPoint::kFsync, true},
                                           FaultCase{fsio::FaultPoint::kBeforeRename, false},
                                           FaultCase{fsio::FaultPoint::kBeforeRename, true},
                                           FaultCase{fsio::FaultPoint::kAfterRename, false},
                                           FaultCase{fsio::FaultPoint::kAfterRename, true}),
                         fault_case_name);

}  // namespace
}  // namespace quillmere::crypto
