/*
 * Checks that the vault hands its key only to callbacks, one at a time, and only while unlocked.
 * Each vault test builds its own vault, unlocks it by moving a key in, and reads the key back
 * through with_master_key. The last test covers the key holder alone: moving or wiping it must
 * leave zeros behind.
 */
#include "crypto/vault.h"

#include <gtest/gtest.h>

#include <thread>

#include "i18n/messages.h"

namespace quillmere::crypto {
namespace {

MasterKey key_of(std::uint8_t fill) {
  MasterKey k;
  for (size_t i = 0; i < kKeySize; ++i) k.data()[i] = fill;
  return k;
}

// Gives 0 for a locked vault too, so the tests use non-zero fill bytes to tell the cases apart.
std::uint8_t first_byte(MasterKeyVault& vault) {
  auto r = vault.with_master_key([](KeyView key) { return key[0]; });
  return r ? *r : 0;
}

TEST(Vault, NewVaultIsLockedAndRefusesWorkInTheCurrentLocale) {
  MasterKeyVault vault;
  EXPECT_TRUE(vault.is_locked());
  bool ran = false;
  auto r = vault.with_master_key([&](KeyView) { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Instance is locked — master key not available.");

  i18n::set_current_locale("fr");
  auto fr = vault.with_master_key([](KeyView) { return 1; });
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // leave French set for later tests.
  i18n::set_current_locale("en");
  ASSERT_FALSE(fr);
  EXPECT_EQ(fr.error(), "L'instance est verrouillée — clé maître indisponible.");
}

TEST(Vault, UnlockReplacesTheKeyAndLockDropsIt) {
  MasterKeyVault vault;
  MasterKey a = key_of(0xA1);
  vault.unlock(std::move(a));
  EXPECT_EQ(a.view()[0], 0) << "the caller's holder is wiped when the vault takes the key";
  EXPECT_FALSE(vault.is_locked());
  EXPECT_EQ(first_byte(vault), 0xA1);
  vault.unlock(key_of(0xB2));
  EXPECT_EQ(first_byte(vault), 0xB2);
  vault.lock();
  EXPECT_TRUE(vault.is_locked());
  vault.lock();  // locking a locked vault is harmless
  EXPECT_TRUE(vault.is_locked());
}

TEST(Vault, WorkThatReturnsAResultIsFlattened) {
  MasterKeyVault vault;
  vault.unlock(key_of(1));
  Result<int> ok = vault.with_master_key([](KeyView) -> Result<int> { return 5; });
  Result<int> err = vault.with_master_key([](KeyView) -> Result<int> { return fail("inner"); });
  EXPECT_EQ(ok, 5);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "inner");
}

TEST(Vault, WorkWithTheKeyRunsOneAtATime) {
  MasterKeyVault vault;
  vault.unlock(key_of(1));
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        (void)vault.with_master_key([&](KeyView) {
          // fetch_add returns the count before the addition, so anything but 0 means another
          // thread is still inside its callback.
          if (inside.fetch_add(1) != 0) ++overlaps;
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(MasterKey, MovedFromAndWipedHoldersAreZero) {
  MasterKey a = key_of(0x5A);
  MasterKey b(std::move(a));
  MasterKey zero;
  EXPECT_TRUE(keys_equal(a.view(), zero.view()));
  // Index 31 rather than 0, to show the move carried more than the start of the key.
  EXPECT_EQ(b.view()[31], 0x5A);
  MasterKey c = key_of(0x11);
  c = std::move(b);
  EXPECT_TRUE(keys_equal(b.view(), zero.view()));
  EXPECT_EQ(c.view()[0], 0x5A);
  c.wipe();
  EXPECT_TRUE(keys_equal(c.view(), zero.view()));
}

}  // namespace
}  // namespace quillmere::crypto
