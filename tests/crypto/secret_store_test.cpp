/*
 * Exercises the encrypted secrets file from two sides: the store object, which is given a key
 * directly, and the secret functions, which take the key from a vault. EncryptedStore loads a JSON
 * object of names and string values, and its set saves the whole map back through a temporary file
 * and a rename. The secret functions keep a loaded store cached until the vault is next locked or
 * unlocked, so tests that change the file directly must do one of these before the change is seen.
 * Functions ending in _sync take no vault and work on the global one, which the fixture unlocks.
 */
#include "crypto/secret_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/blob.h"
#include "crypto/secret_commands.h"
#include "crypto/vault.h"
#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::crypto {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// The value of a successful look-up, or a marker that fails the comparison.
std::optional<std::string> value(const Result<std::optional<std::string>>& r) {
  // Wrapping the error text keeps a failed look-up apart from an absent name: std::nullopt stands
  // for a successful look-up that found nothing.
  return r ? *r : std::optional<std::string>("<error: " + r.error() + ">");
}
std::optional<std::string> some(const char* text) { return std::optional<std::string>(text); }

constexpr const char* kLocked = "Instance is locked — master key not available.";

// Builds the same key for the same fill, so a test can rebuild it instead of keeping a copy. Bytes
// rise by 3 from the fill (9, 12, 15 and so on, wrapping at 256), and a fill of 1 gives a key that
// differs from the default in every byte.
MasterKey test_key(std::uint8_t fill = 9) {
  MasterKey k;
  for (size_t i = 0; i < kKeySize; ++i) k.data()[i] = static_cast<std::uint8_t>(fill + 3 * i);
  return k;
}

TEST(EncryptedStore, LoadOutcomes) {
  const MasterKey key = test_key();
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no file
    std::string error_start;          // empty: loads
    size_t entries = 0;
  };
  // The cases follow the order in which loading can fail: length, magic, decryption, then JSON.
  // The plain JSON text is 41 bytes, long enough to pass the length check that stops the 34-byte
  // file, so it is refused for its magic instead. An empty plaintext counts as an empty map, but a
  // value that is not a string refuses the whole file.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "", 0},
      {"zero bytes", std::string(), "Encrypted blob is too short (truncated header or tag).", 0},
      {"34 bytes", std::string(34, 'Q'), "Encrypted blob is too short", 0},
      {"plain JSON", std::string(R"({"provider:openai":"sk-0123456789abcdef"})"), "Invalid magic bytes", 0},
      {"empty plaintext", encrypt_bytes("", key.view()), "", 0},
      {"empty object", encrypt_bytes("{}", key.view()), "", 0},
      {"two names", encrypt_bytes(R"({"a":"1","b":""})", key.view()), "", 2},
      {"number value", encrypt_bytes(R"({"a":1})", key.view()), "Failed to parse secrets JSON: ", 0},
      {"null value", encrypt_bytes(R"({"a":null})", key.view()), "Failed to parse secrets JSON: ", 0},
      {"nested value", encrypt_bytes(R"({"a":{"b":"c"}})", key.view()), "Failed to parse secrets JSON: ", 0},
      {"array", encrypt_bytes(R"(["a"])", key.view()), "Failed to parse secrets JSON: ", 0},
      {"not JSON", encrypt_bytes("{", key.view()), "Failed to parse secrets JSON: ", 0},
      {"other key", encrypt_bytes("{}", test_key(1).view()), "AES-GCM decryption failed", 0},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps one case's file from being loaded by the next.
    TempDataDir data;
    if (c.file) write_file(secrets_path(data.data()), *c.file);
    auto store = EncryptedStore::load(data.data(), key.view());
    if (c.error_start.empty()) {
      ASSERT_TRUE(store) << c.name << ": " << store.error();
      EXPECT_EQ(store->secrets().size(), c.entries) << c.name;
      EXPECT_EQ(fs::exists(secrets_path(data.data())), c.file.has_value()) << c.name << ": load creates nothing";
    } else {
      ASSERT_FALSE(store) << c.name;
      EXPECT_TRUE(store.error().starts_with(c.error_start)) << c.name << ": " << store.error();
    }
  }
}

TEST(EncryptedStore, SavesCompactJsonThroughTheAtomicWrite) {
  TempDataDir data;
  const MasterKey key = test_key();
  auto store = EncryptedStore::load(data.data(), key.view());
  ASSERT_TRUE(store);
  // Each set writes the file itself, which is why it needs the key and why the file can be
  // decrypted below without a separate save. An empty value is stored as an entry, not dropped.
  ASSERT_TRUE(store->set("provider:openai", "sk-1", key.view()));
  ASSERT_TRUE(store->set("websearch:provider:brave", "", key.view()));
  auto plain = decrypt_bytes(read_file(secrets_path(data.data())), key.view());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"provider:openai":"sk-1","websearch:provider:brave":""})");
  EXPECT_FALSE(fs::exists(data.data() / "user/settings/secrets.encqmtmp"));

  // A failed save keeps the change in memory and the old file on disk.
  const std::string before = read_file(secrets_path(data.data()));
  // The fault stops the save just before the temporary file would replace secrets.enc, and reports
  // it as an error rather than a kill.
  fsio::ScopedFault fault({fsio::FaultPoint::kBeforeRename, 0, "secrets.enc", false});
  auto st = store->set("provider:mistral", "m", key.view());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Failed to rename temp file to ")) << st.error();
  // After a failed save the store in memory is ahead of the disk, so finding a value with get does
  // not prove that it was saved.
  EXPECT_EQ(store->get("provider:mistral"), "m");
  EXPECT_EQ(read_file(secrets_path(data.data())), before);
}

TEST(MaskSecret, HidesTheMiddleByCharacters) {
  // Up to six characters are hidden entirely, because showing three at each end would reveal them
  // all; seven already show six and hide one. The four bullets do not reflect the real length. The
  // accented and Japanese cases show that characters are counted, not bytes: in UTF-8 a cut after
  // three bytes would split the second é.
  const std::pair<const char*, const char*> cases[] = {
      {"", "••••"},
      {"abcdef", "••••"},
      {"abcdefg", "abc••••efg"},
      {"sk-0123456789", "sk-••••789"},
      {"ééééàààüüü", "ééé••••üüü"},
      {"日本語のキーです", "日本語••••ーです"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_secret(in), out) << in;
}

// Runs the secret functions against the global vault, so that the variants taking a vault and the
// _sync variants work on the same key and the same file.
class SecretCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = init_global_vault();
    vault_->unlock(test_key());
  }
  // The vault is global, so locking it keeps this test's key and cached store from reaching the
  // next one.
  void TearDown() override { vault_->lock(); }
  // Reads the file from disk with a rebuilt key, past the cached store, so the checks see what was
  // really written.
  std::string file_plaintext() {
    auto plain = decrypt_bytes(read_file(secrets_path(data_.data())), test_key().view());
    return plain ? *plain : "<unreadable>";
  }

  TempDataDir data_;
  std::shared_ptr<MasterKeyVault> vault_;
};

TEST_F(SecretCommands, LifecycleWithoutAFile) {
  MasterKeyVault& v = *vault_;
  EXPECT_EQ(value(get_secret(v, "provider:openai")), std::nullopt);
  EXPECT_EQ(has_secret(v, "provider:openai"), false);
  EXPECT_EQ(delete_secret(v, "provider:openai"), false);
  EXPECT_FALSE(fs::exists(data_.data() / "user" / "settings")) << "reads and a no-op delete create nothing";

  ASSERT_TRUE(set_secret(v, "provider:openai", "sk-abcdefghij"));
  EXPECT_EQ(file_plaintext(), R"({"provider:openai":"sk-abcdefghij"})");
  EXPECT_EQ(value(get_secret(v, "provider:openai")), some("sk-abcdefghij"));
  EXPECT_EQ(value(get_masked_secret(v, "provider:openai")), some("sk-••••hij"));
  EXPECT_EQ(value(get_masked_secret(v, "provider:none")), std::nullopt);
  // An empty value still counts as a stored secret, so presence is decided by the name and not by
  // the text.
  ASSERT_TRUE(set_secret(v, "provider:empty", ""));
  EXPECT_EQ(has_secret(v, "provider:empty"), true);
  EXPECT_EQ(delete_secret(v, "provider:openai"), true);
  EXPECT_EQ(file_plaintext(), R"({"provider:empty":""})");
}

TEST_F(SecretCommands, AccountNamesAreRefusedToEverythingButTheAccountApi) {
  MasterKeyVault& v = *vault_;
  // Storing the entry first shows that the refusals below depend on the name and are not a result
  // of a missing entry. The name auth:anything, which is not stored, is refused in the same way.
  ASSERT_TRUE(account_set_secret_sync("auth:saved_password", "hunter2"));
  const std::string refused = std::string(kReservedSecretName);
  EXPECT_EQ(set_secret(v, "auth:saved_password", "x").error(), refused);
  EXPECT_EQ(get_secret(v, "auth:saved_password").error(), refused);
  EXPECT_EQ(has_secret(v, "auth:saved_password").error(), refused);
  EXPECT_EQ(delete_secret(v, "auth:saved_password").error(), refused);
  EXPECT_EQ(get_masked_secret(v, "auth:anything").error(), refused);
  EXPECT_EQ(get_secret_sync("auth:saved_password").error(), refused);
  // This variant returns a plain bool and has no way to report the refusal, so a reserved name
  // looks absent even though it is stored.
  EXPECT_FALSE(has_secret_sync("auth:saved_password"));
  EXPECT_EQ(set_secret_sync("auth:saved_password", "x").error(), refused);
  EXPECT_EQ(delete_secret_sync("auth:saved_password").error(), refused);
  EXPECT_EQ(get_masked_secret_sync("auth:saved_password").error(), refused);
  // The old value is still there, so neither the refused set nor the refused delete touched it.
  EXPECT_EQ(value(account_get_secret_sync("auth:saved_password")), some("hunter2"));
  EXPECT_EQ(account_delete_secret_sync("auth:saved_password"), true);
}

// A blank name is no name: it is refused before the store is touched. Deleting one stays possible,
// so an entry stored under it by an older version can still be removed.
TEST_F(SecretCommands, BlankNamesAreRefused) {
  MasterKeyVault& v = *vault_;
  const std::string refused = "Secret name cannot be empty.";
  for (const char* blank : {"", " ", "\t \n"}) {
    SCOPED_TRACE(::testing::PrintToString(blank));
    EXPECT_EQ(set_secret(v, blank, "value").error(), refused);
    EXPECT_EQ(get_secret(v, blank).error(), refused);
    EXPECT_EQ(has_secret(v, blank).error(), refused);
    EXPECT_EQ(get_masked_secret(v, blank).error(), refused);
    EXPECT_EQ(set_secret_sync(blank, "value").error(), refused);
    EXPECT_EQ(get_secret_sync(blank).error(), refused);
  }
  EXPECT_FALSE(fs::exists(secrets_path(data_.data())));
  // The account function accepts a blank name, which lets the test plant such an entry. Deleting
  // the last entry leaves a file holding an empty object instead of removing the file.
  ASSERT_TRUE(account_set_secret_sync("", "stored by an older version"));
  EXPECT_EQ(delete_secret(v, ""), true);
  EXPECT_EQ(file_plaintext(), "{}");
}

TEST_F(SecretCommands, LockedVaultAndMissingDataDirectory) {
  MasterKeyVault& v = *vault_;
  ASSERT_TRUE(set_secret(v, "provider:openai", "sk"));  // the store is cached now
  {
    // Both variables point to a folder that does not exist, so neither can lead to a data
    // directory. They are restored at the end of the block.
    ScopedEnv no_data("QUILLMERE_DATA_DIR", (data_.root() / "gone").string());
    ScopedEnv no_home("HOME", (data_.root() / "gone").string());
    auto r = get_secret(v, "provider:openai");
    ASSERT_FALSE(r) << "the data directory is looked up even with a cached store";
    EXPECT_EQ(r.error(), "QuillmereData directory not found.");
    v.lock();
    EXPECT_EQ(get_secret(v, "provider:openai").error(), kLocked) << "locked is reported first";
  }
  // The data directory can be found again here, so the error comes from the lock alone.
  EXPECT_EQ(set_secret(v, "provider:x", "y").error(), kLocked);
  EXPECT_EQ(get_secret_sync("provider:openai").error(), kLocked);
  EXPECT_FALSE(has_secret_sync("provider:openai"));
}

TEST_F(SecretCommands, CacheLivesUntilTheNextLockOrUnlock) {
  MasterKeyVault& v = *vault_;
  ASSERT_TRUE(set_secret(v, "provider:openai", "one"));
  // Changed behind the store's back: the cached map is still served.
  ASSERT_TRUE(EncryptedStore(secrets_path(data_.data()), {{"provider:openai", "two"}}).save(test_key().view()));
  EXPECT_EQ(value(get_secret(v, "provider:openai")), some("one"));
  v.lock();
  // The same key is used again, so it is the lock and unlock that drop the cached map, not a
  // change of key.
  v.unlock(test_key());
  EXPECT_EQ(value(get_secret(v, "provider:openai")), some("two"));

  // An unreadable file blocks every operation and is never replaced; the cache stays empty.
  v.unlock(test_key());
  // The unlock just before has emptied the cache, so the set must load the file first and fails on
  // these 7 bytes. Saving without that load would replace secrets that might still be recoverable.
  write_file(secrets_path(data_.data()), "garbage");
  auto blocked = set_secret(v, "provider:new", "v");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Encrypted blob is too short"));
  EXPECT_EQ(read_file(secrets_path(data_.data())), "garbage");
}

TEST_F(SecretCommands, ConcurrentWritesOfDifferentNamesAllSurvive) {
  constexpr int kThreads = 8, kPerThread = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Eight threads with ten names each give 80 distinct entries, p0_0 to p7_9. Each set
        // rewrites the whole map, so two that overlapped without waiting for each other would lose
        // one of the names.
        ASSERT_TRUE(set_secret_sync("provider:p" + std::to_string(t) + "_" + std::to_string(i), "v"));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Loading straight from disk after the lock counts what reached the file, not what the cache
  // held.
  vault_->lock();
  auto store = EncryptedStore::load(data_.data(), test_key().view());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->secrets().size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace quillmere::crypto
