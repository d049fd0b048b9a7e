/*
 * Exercises reading and writing files that are sealed or plain depending on the vault and on
 * whether an account exists. Unlocked writes seal; locked writes stay plain before an account
 * exists and are refused after. Reads go by the leading magic instead, so plain files pass through
 * and sealed ones need the key. The last two tests run threads against each other to fix the
 * locking rules: the file's lock is taken before the key, and the key is not held during file I/O.
 * All tests share the process-wide vault, which the fixture locks before and after each one.
 */
#include "crypto/encrypted_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "crypto/auth_store.h"
#include "crypto/blob.h"
#include "crypto/vault.h"
#include "fsio/fault.h"
#include "fsio/path_lock.h"
#include "support/temp_dir.h"

namespace quillmere::crypto {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// Refused file writes and refused payload encryption share this text; failed reads use messages of
// their own.
constexpr const char* kLocked = "Instance is locked — master key not available.";

class EncryptedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A repeated call returns the vault already installed, so a key left by an earlier test would
    // still be there without the lock that follows.
    vault_ = init_global_vault();
    vault_->lock();
    for (size_t i = 0; i < kKeySize; ++i) key_.data()[i] = static_cast<std::uint8_t>(i * 5 + 1);
  }
  void TearDown() override { vault_->lock(); }
  // Hands the vault a copy of the key, so key_ remains available for opening blobs directly and
  // for unlocking again.
  void unlock() { vault_->unlock(MasterKey(key_.view())); }
  // The content is far from a complete record. It is enough because only the presence of the file
  // marks the account as existing.
  void create_account() { write_file(auth_path(data_.data()), "{\"version\":1}"); }
  fs::path file(const char* rel) const { return data_.data() / rel; }

  // A new directory for each test means an account created in one does not change how another
  // test's writes behave.
  TempDataDir data_;
  std::shared_ptr<MasterKeyVault> vault_;
  MasterKey key_;
};

TEST_F(EncryptedFiles, BeforeAnyAccountWritesArePlainAndTheFirstUnlockedWriteSeals) {
  const fs::path p = file("user/settings/user_config.json");
  ASSERT_TRUE(write_encrypted_file(p, "{\"a\":1}"));  // parent folders are created
  EXPECT_EQ(read_file(p), "{\"a\":1}");
  EXPECT_EQ(read_encrypted_file(p), "{\"a\":1}");
  EXPECT_FALSE(fs::exists(file("user/settings/user_config.jsonqmtmp")));

  // No account has been created here, so it is the unlocked vault alone that makes the write seal.
  // It also replaces a file that was plain until now.
  unlock();
  ASSERT_TRUE(write_encrypted_file(p, "{\"a\":2}"));
  const std::string raw = read_file(p);
  EXPECT_TRUE(looks_sealed(raw));
  EXPECT_EQ(decrypt_bytes(raw, key_.view()), "{\"a\":2}");
  EXPECT_EQ(read_encrypted_file(p), "{\"a\":2}");
}

// Once an account exists, a locked vault never lets personal data reach the disk in clear.
TEST_F(EncryptedFiles, AfterLogoutWritesFailAndLeaveSealedFilesSealed) {
  create_account();
  const fs::path p = file("agents/ivra/config.json");
  unlock();
  ASSERT_TRUE(write_encrypted_file(p, "secret config"));
  const std::string sealed = read_file(p);
  vault_->lock();

  auto st = write_encrypted_file(p, "new config");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), kLocked);
  // The raw bytes are compared, which also rules out a silent reseal of the old text: a fresh
  // nonce would have changed them.
  EXPECT_EQ(read_file(p), sealed);
  auto fresh = write_encrypted_file(file("agents/veska/other.json"), "x");
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(fs::exists(file("agents/veska"))) << "not even its folder is made";
  auto payload = encrypt_payload_if_unlocked("frame");
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error(), kLocked);

  auto read = read_encrypted_file(p);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "File is encrypted but the vault is locked: " + p.string());
}

TEST_F(EncryptedFiles, ReadsPassPlainFilesThroughAndTreatTheMagicAsSealed) {
  unlock();
  // The fake file is 46 bytes, long enough for a blob, and starts with the magic, but holds 'x'
  // where the version belongs. It fails on the version and is not handed back as plain text.
  const fs::path small = file("small.txt"), fake = file("fake.txt");
  write_file(small, "hello");
  write_file(fake, std::string("QMENC1") + std::string(40, 'x'));
  EXPECT_EQ(read_encrypted_file(small), "hello");
  auto r = read_encrypted_file(fake);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Unsupported Quillmere encryption version: ")) << r.error();
  auto missing = read_encrypted_file(file("missing.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read " + file("missing.json").string() + ": "));
}

TEST_F(EncryptedFiles, ReadOrDefault) {
  EXPECT_EQ(read_or_default_encrypted_file(file("none.json"), "{}"), "{}");
  unlock();
  ASSERT_TRUE(write_encrypted_file(file("x.json"), "stored"));
  EXPECT_EQ(read_or_default_encrypted_file(file("x.json"), "{}"), "stored");
  vault_->lock();
  // The default stands in for a missing file only. Returning it here would make existing data look
  // like no data, and a caller might then save over it.
  auto r = read_or_default_encrypted_file(file("x.json"), "{}");
  ASSERT_FALSE(r) << "a sealed file under a locked vault is an error, not the default";
  EXPECT_TRUE(r.error().starts_with("File is encrypted but the vault is locked: "));
}

// A sealed write that fails at any step leaves the previous blob whole and readable.
TEST_F(EncryptedFiles, InterruptedSealedWriteKeepsThePreviousBlob) {
  unlock();
  const fs::path p = file("user/USER/PROFILE_DEFAULT.md");
  ASSERT_TRUE(write_encrypted_file(p, "version one"));
  for (auto point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    fsio::ScopedFault fault({point, 0, "PROFILE_DEFAULT", true});
    // The new content is much longer than the old, so a partly replaced file could not pass for
    // "version one" in the read below.
    auto st = write_encrypted_file(p, std::string(100000, 'z'));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("Failed to write " + p.string() + ": ")) << st.error();
    EXPECT_EQ(read_encrypted_file(p), "version one");
  }
}

TEST_F(EncryptedFiles, PayloadsFollowTheVaultState) {
  EXPECT_EQ(encrypt_payload_if_unlocked("frame"), "frame") << "no account: plain";
  unlock();
  auto sealed = encrypt_payload_if_unlocked("frame");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(looks_sealed(*sealed));
  EXPECT_EQ(decrypt_payload_if_needed(*sealed), "frame");
  // Plain input passes through even while the vault is unlocked, because the magic in the payload
  // decides and not the vault's state.
  EXPECT_EQ(decrypt_payload_if_needed("plain frame"), "plain frame");
  vault_->lock();
  auto locked = decrypt_payload_if_needed(*sealed);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "Encrypted frame but the vault is locked.");
}

// A store that holds a file's writer lock while it reads the file (a read-modify-write) must not
// deadlock against a plain write_encrypted_file of the same file from another thread: the write
// takes the file's lock before the key, in the same order as the store.
TEST_F(EncryptedFiles, SealedWriteWaitsForTheFileLockBeforeTakingTheKey) {
  unlock();
  const fs::path p = file("workspaces/w/members.json"), other = file("user/USER/PROFILE_DEFAULT.md");
  ASSERT_TRUE(write_encrypted_file(p, "one"));
  ASSERT_TRUE(write_encrypted_file(other, "profile"));

  // Held in an optional so that the test can release it before joining the writer; the writer
  // cannot finish while this lock is held.
  std::optional<fsio::PathLock> store_lock(std::in_place, p);
  std::thread writer([&] { EXPECT_TRUE(write_encrypted_file(p, "two")); });
  // The writer gives no signal when it blocks, so the pause is what gives it time to reach the
  // file lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer is now waiting

  // This read touches a different file, so the key is the only thing it could share with the
  // waiting writer.
  auto read = std::async(std::launch::async, [&] { return read_encrypted_file(other); });
  const bool finished = read.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  // A failure is recorded without leaving the test. An early return would destroy a thread that
  // has not been joined, which ends the process.
  EXPECT_TRUE(finished) << "a reader waits for the key while the writer holds it and waits for the file";
  store_lock.reset();  // lets everything finish either way
  writer.join();
  EXPECT_EQ(read.get(), "profile");
  EXPECT_EQ(read_encrypted_file(p), "two");
}

// The key is held only while bytes are sealed or opened, never across the file I/O: one sealed
// write stalled in its fsync (a slow disk) keeps no other thread from reading its own file.
TEST_F(EncryptedFiles, StalledSealedWriteLetsOtherSealedReadsThrough) {
  unlock();
  const fs::path slow = file("user/settings/slow-disk.json"), other = file("user/USER/PROFILE_DEFAULT.md");
  ASSERT_TRUE(write_encrypted_file(other, "profile"));

  // One promise tells the test that the writer has reached its fsync, the other tells the writer
  // to go on. Together they fix the order of events without relying on sleeps.
  std::promise<void> in_fsync, release;
  std::shared_future<void> released = release.get_future().share();
  fsio::ScopedFault stall_fsync(fsio::FaultPlan{.point = fsio::FaultPoint::kFsync,
                                                .path_contains = "slow-disk",
                                                .stall = [&] {
                                                  // A promise can be set only once and throws the
                                                  // second time, so the stall must run for a single
                                                  // fsync. The path filter keeps other files' writes
                                                  // out of it.
                                                  in_fsync.set_value();
                                                  released.wait();
                                                }});
  std::thread writer([&] { EXPECT_TRUE(write_encrypted_file(slow, "slow bytes")); });
  ASSERT_EQ(in_fsync.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  auto read = std::async(std::launch::async, [&] { return read_encrypted_file(other); });
  const bool finished = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Released before the result is asserted, so that the writer can be joined even when the read
  // did get stuck.
  release.set_value();  // lets everything finish either way
  writer.join();
  EXPECT_TRUE(finished) << "a sealed read waited for another file's fsync";
  EXPECT_EQ(read.get(), "profile");
  // Confirms that the planned fault was really used, without which the read would have proved
  // nothing.
  EXPECT_TRUE(stall_fsync.fired());
  EXPECT_TRUE(looks_sealed(read_file(slow)));
  EXPECT_EQ(read_encrypted_file(slow), "slow bytes");
}

}  // namespace
}  // namespace quillmere::crypto
